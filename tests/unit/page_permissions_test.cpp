/*
 * Exercises a JSON file of yes and no answers to page permission requests, filed by web origin and
 * kind, and the choice of a free name for a download. A request goes to decide, which allows or
 * denies it from what is stored or returns the kinds still to be asked; remember_answer then files
 * the user's choice, and forget_site drops an origin. Persistence is shown by opening another
 * PermissionFile on the same path, so that the answers must come from disk and not from the object
 * that stored them.
 */
#include "window/page_permissions.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.hpp"

namespace quorvane::window {
namespace {

using platform::PermissionKind;

// The path of UTF-8 text, as the standard library reads char8_t.
std::filesystem::path u8_path(std::string_view text) {
  // A path built from plain char is read in the system's narrow encoding on Windows, which would
  // garble a name such as Straße; char8_t is read as UTF-8 everywhere.
  return std::u8string(text.begin(), text.end());
}

void write(const std::filesystem::path& file, const std::string& text) {
  // Binary mode writes the bytes exactly as given, without newline translation. The unnamed stream
  // closes at the end of the statement, so the content is there for the next line to read.
  std::ofstream(file, std::ios::binary) << text;
}

TEST(PermissionFile, AnswersAreKeptPerOriginAndKindAcrossRuns) {
  testing::TempDir dir;
  // Nothing in this test creates the profile folder, so remembering the first answer has to.
  const auto file = dir.path() / "profile" / permissions_file_name;
  {
    PermissionFile first(file);
    // An empty optional means never answered, which is different from false, a remembered refusal.
    // It equals neither true nor false in the comparisons below.
    EXPECT_EQ(first.recall("https://quorvane.chat", PermissionKind::notifications), std::nullopt);
    first.remember("https://quorvane.chat", PermissionKind::notifications, true);
    first.remember("https://quorvane.chat", PermissionKind::camera, false);
    first.remember("https://other.example", PermissionKind::notifications, false);
  }
  PermissionFile next(file);
  EXPECT_EQ(next.recall("https://quorvane.chat", PermissionKind::notifications), true);
  EXPECT_EQ(next.recall("https://quorvane.chat", PermissionKind::camera), false);
  EXPECT_EQ(next.recall("https://quorvane.chat", PermissionKind::microphone), std::nullopt);
  EXPECT_EQ(next.recall("https://quorvane.chat:8443", PermissionKind::notifications), std::nullopt);
  // The refused camera is left out because it is another kind. The order is by origin, not by
  // time: other.example was answered last but comes first.
  EXPECT_EQ(next.notification_answers(),
            (std::vector<std::pair<std::string, bool>>{{"https://other.example", false},
                                                       {"https://quorvane.chat", true}}));
}

TEST(PermissionFile, OriginsComeFromThePageAddress) {
  testing::TempDir dir;
  const PermissionFile file(dir.path() / permissions_file_name);
  EXPECT_EQ(file.origin_of("https://quorvane.chat/chat?room=1#x"), "https://quorvane.chat");
  // User info is dropped, the host is lowercased, and 443 goes because it is the default port of
  // https; 8080 below is not the default of http and stays.
  EXPECT_EQ(file.origin_of("https://user:pw@QUORVANE.chat:443/"), "https://quorvane.chat");
  EXPECT_EQ(file.origin_of("http://localhost:8080/a"), "http://localhost:8080");
  EXPECT_EQ(file.origin_of("data:text/html,hi"), "null");
  EXPECT_EQ(file.origin_of("not a url"), "null");
}

TEST(PermissionFile, OpaqueOriginsAreNeverRemembered) {
  testing::TempDir dir;
  const auto path = dir.path() / permissions_file_name;
  PermissionFile file(path);
  // Unrelated pages share the opaque origin "null", so an answer kept under it would speak for all
  // of them.
  file.remember("null", PermissionKind::notifications, true);
  EXPECT_EQ(file.recall("null", PermissionKind::notifications), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(PermissionFile, AFaultyFileRemembersWhatItCanAndIsRepairedOnTheNextAnswer) {
  testing::TempDir dir;
  const auto path = dir.path() / permissions_file_name;
  // The last text must stay last: the check after the loop reads the file it left behind.
  for (const std::string& text :
       {std::string("{not json"), std::string("[1,2]"), std::string(""),
        std::string(
            R"({"https://a.example":{"camera":"yes","microphone":true},"https://b.example":7})")}) {
    write(path, text);
    PermissionFile file(path);
    // The string "yes" is no boolean, so it counts as unanswered and not as consent.
    EXPECT_EQ(file.recall("https://a.example", PermissionKind::camera), std::nullopt) << text;
    file.remember("https://c.example", PermissionKind::geolocation, true);
    EXPECT_EQ(PermissionFile(path).recall("https://c.example", PermissionKind::geolocation), true)
        << text;
  }
  // The good entry beside the faulty one has to survive the rewrite that remember made for
  // c.example.
  EXPECT_EQ(PermissionFile(path).recall("https://a.example", PermissionKind::microphone), true);
}

TEST(PermissionFile, AFileOfAnEarlierVersionStillAnswers) {
  testing::TempDir dir;
  const auto path = dir.path() / permissions_file_name;
  write(path, R"({
  "https://quorvane.chat": {"camera": true, "device-info": true, "notifications": false},
  "https://other.example": {"microphone": false, "storage-access": true}
})");
  PermissionFile file(path);
  EXPECT_EQ(file.recall("https://quorvane.chat", PermissionKind::camera), true);
  EXPECT_EQ(file.recall("https://quorvane.chat", PermissionKind::notifications), false);
  EXPECT_EQ(file.recall("https://other.example", PermissionKind::storage_access), true);
  // A call there asks only for what was never answered.
  const auto call = file.decide({.kinds = {PermissionKind::microphone, PermissionKind::camera},
                                 .page_url = "https://quorvane.chat/chat"});
  // The camera is already allowed in the file, so the microphone alone is left to be asked for and
  // remembered.
  EXPECT_EQ(call.remembered, std::vector{PermissionKind::microphone});
  EXPECT_EQ(
      file.decide({.kinds = {PermissionKind::microphone}, .page_url = "https://other.example/"})
          .outcome,
      platform::PermissionDecision::Outcome::deny);
}

TEST(PermissionFile, AnAnswerIsKeptForWhatWasAskedAndASiteCanBeForgotten) {
  testing::TempDir dir;
  const auto path = dir.path() / "profile" / permissions_file_name;
  {
    PermissionFile file(path);
    file.remember("https://other.example", PermissionKind::notifications, true);
    const auto call = file.decide({.kinds = {PermissionKind::microphone, PermissionKind::camera},
                                   .page_url = "https://quorvane.chat/chat"});
    // Both kinds were still open, so the one answer is filed for both under the origin the
    // decision was made for.
    file.remember_answer(call, true);
    // Nothing is kept for an asker that is not known.
    file.remember_answer({.outcome = platform::PermissionDecision::Outcome::ask,
                          .remembered = {PermissionKind::geolocation}},
                         true);
  }
#ifndef _WIN32
  // (On Windows the access list the profile folder passes on keeps it private.)
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
#endif
  PermissionFile file(path);
  // The order of the kinds and the path differ from the first request; neither matters, since
  // answers belong to the origin.
  EXPECT_EQ(file.decide({.kinds = {PermissionKind::camera, PermissionKind::microphone},
                         .page_url = "https://quorvane.chat/call"})
                .outcome,
            platform::PermissionDecision::Outcome::allow);
  EXPECT_EQ(file.forget_site("https://quorvane.chat/chat"),
            "Permissions of https://quorvane.chat forgotten: it has to ask again.");
  // A fresh object shows that the forgetting reached the disk and spared the other site.
  PermissionFile after(path);
  EXPECT_EQ(after.recall("https://quorvane.chat", PermissionKind::microphone), std::nullopt);
  EXPECT_EQ(after.recall("https://quorvane.chat", PermissionKind::geolocation), std::nullopt);
  EXPECT_EQ(after.recall("https://other.example", PermissionKind::notifications), true);
}

TEST(UniqueDownloadPath, NeverTakesAnExistingNameNorLeavesTheFolder) {
  testing::TempDir dir;
  const auto& folder = dir.path();
  // Both report.pdf and report (1).pdf are taken, so the next free number is 2; download is taken
  // so that the fallback name has to be numbered too.
  for (const char* existing :
       {"report.pdf", "report (1).pdf", "archive.tar.gz", "README", "download", "Straße.pdf"}) {
    write(folder / u8_path(existing), "old");
  }
  struct Case {
    std::string suggested;
    std::string expected;
  };
  for (const Case& c : std::vector<Case>{
           {"new.txt", "new.txt"},
           {"report.pdf", "report (2).pdf"},
           {"archive.tar.gz", "archive.tar (1).gz"},
           {"README", "README (1)"},
           {"../../etc/passwd", "passwd"},
           {"/tmp/evil.sh", "evil.sh"},
           {"sub/dir/report.pdf", "report (2).pdf"},
           {"", "download (1)"},
           {"..", "download (1)"},
           {".", "download (1)"},
           {"dir/", "download (1)"},
           // The page's names are UTF-8, whatever the system's narrow encoding.
           {"Zö 報告 📄.txt", "Zö 報告 📄.txt"},
           {"Straße.pdf", "Straße (1).pdf"},
           {"ünï/Straße.pdf", "Straße (1).pdf"},
#ifdef _WIN32
           // Windows' own separators and roots.
           {R"(..\..\evil.bat)", "evil.bat"},
           {R"(C:\Windows\evil.bat)", "evil.bat"},
           {"C:evil.bat", "evil.bat"},
           {R"(\\server\share\evil.bat)", "evil.bat"},
#endif
       }) {
    // The function must choose a name without creating the file: report (2).pdf is expected twice,
    // and a file made by the first case would push the second to (3).
    EXPECT_EQ(unique_download_path(folder, c.suggested), folder / u8_path(c.expected))
        << c.suggested;
  }
}

}  // namespace
}  // namespace quorvane::window
