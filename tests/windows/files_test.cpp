/*
 * Runs the platform layer's file functions against real files and checks both what they return and
 * what is left on disk. Each test gets a fresh, randomly named folder that is removed afterwards,
 * so a test can compare the folder's whole listing with what it expects. The helpers read and
 * write through the standard library, which keeps the checks independent of the functions under
 * test. Failures are told apart from ordinary findings: a missing file or a taken name comes back
 * as a successful result with its own value.
 */
#include "platform/files.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <iterator>
#include <set>

#include "platform/random.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps line ends as stored. A file that cannot be opened also reads as empty, so an
// empty result alone does not prove that the file exists.
std::string content_of(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

// Replaces what was there. The stream is a temporary, so the file is closed again when the
// statement ends and holds up no later replace or move.
void write(const fs::path& path, std::string_view content) {
  std::ofstream(path, std::ios::binary) << content;
}

// Bare names of files and folders directly inside, without descending; a set, because the order of
// a directory listing is unspecified.
std::set<fs::path> names_in(const fs::path& folder) {
  std::set<fs::path> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

// A folder of its own in the temporary folder, with a name no ASCII-only
// conversion keeps.
class WindowsFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::array<std::uint8_t, 8> bytes{};
    ASSERT_TRUE(platform::fill_random(bytes));
    std::string suffix;
    for (const auto byte : bytes) suffix += std::to_string(byte);
    // The u8 text makes the path decode as UTF-8 instead of the active code page. The suffix is
    // only decimal digits, so copying its chars to char8_t changes nothing.
    folder_ = fs::temp_directory_path() /
              fs::path(u8"quorvane-files-ä🗂-" + std::u8string(suffix.begin(), suffix.end()));
    // Gives false for a folder that already exists, so a name clash fails here instead of mixing
    // in old files.
    ASSERT_TRUE(fs::create_directory(folder_));
  }
  void TearDown() override { fs::remove_all(folder_); }

  fs::path folder_;
};

TEST_F(WindowsFiles, ReplaceLeavesTheNewContentAndNoTemporaryFile) {
  struct Case {
    const char* what;
    std::optional<std::string> old_content;
    std::string new_content;
  };
  const fs::path file = folder_ / u8".window-state-ö.json";
  for (const Case& c : std::vector<Case>{
           {"no file yet", std::nullopt, R"({"main":{}})"},
           {"a longer file", std::string(10000, 'x'), "short"},
           {"empty content", "old", ""},
       }) {
    // Clears the previous case's file; on the first pass there is none, which is no error.
    fs::remove(file);
    if (c.old_content) write(file, *c.old_content);
    ASSERT_TRUE(platform::replace_file(file, c.new_content)) << c.what;
    EXPECT_EQ(content_of(file), c.new_content) << c.what;
    // A temporary file left behind would show up as a second name. For the empty content this also
    // proves that the file exists, which content_of cannot.
    EXPECT_EQ(names_in(folder_), std::set<fs::path>{file.filename()}) << c.what;
  }
}

// A file another program holds open without letting it be replaced: the old
// content stays whole and the temporary file goes.
TEST_F(WindowsFiles, ReplaceRefusedKeepsTheOldContent) {
  const fs::path file = folder_ / "state.json";
  write(file, "old content");
  // Sharing only reads denies others both writing and deleting, and so replacing, for as long as
  // the handle is open.
  const HANDLE held = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const auto replaced = platform::replace_file(file, "new content");
  // Closed before the first check that can leave the test, since an open handle would keep
  // TearDown from deleting the file.
  CloseHandle(held);
  ASSERT_FALSE(replaced);
  EXPECT_NE(replaced.error().find("(os error "), std::string::npos) << replaced.error();
  EXPECT_EQ(content_of(file), "old content");
  EXPECT_EQ(names_in(folder_), std::set<fs::path>{"state.json"});
}

TEST_F(WindowsFiles, ReplaceInAMissingFolderIsThePathError) {
  const auto replaced = platform::replace_file(folder_ / "missing" / "state.json", "{}");
  ASSERT_FALSE(replaced);
  // Error 3 is ERROR_PATH_NOT_FOUND: the folder is missing, not just the file. The empty listing
  // below shows that the folder was not created on the way.
  EXPECT_NE(replaced.error().find("(os error 3)"), std::string::npos) << replaced.error();
  EXPECT_TRUE(names_in(folder_).empty());
}

TEST_F(WindowsFiles, CreatesMissingParentsAndAcceptsAnExistingFolder) {
  const fs::path nested = folder_ / u8"chat.quorvane.desktop" / u8"prófile" / "EBWebView";
  ASSERT_TRUE(platform::create_private_directories(nested));
  EXPECT_TRUE(fs::is_directory(nested));
  EXPECT_TRUE(platform::create_private_directories(nested));
  auto privacy = platform::make_folder_private(nested);
  ASSERT_TRUE(privacy) << privacy.error();
  // The folder was made private when it was created, so nothing is left to change.
  EXPECT_EQ(*privacy, platform::FolderPrivacy::already_private);
}

TEST_F(WindowsFiles, AFileInTheWayIsAnError) {
  write(folder_ / "taken", "");
  EXPECT_FALSE(platform::create_private_directories(folder_ / "taken"));
  // Here the file stands where a parent folder is needed, not at the end of the path.
  EXPECT_FALSE(platform::create_private_directories(folder_ / "taken" / "below"));
  EXPECT_FALSE(platform::make_folder_private(folder_ / "taken"));
  auto privacy = platform::make_folder_private(folder_ / "missing");
  ASSERT_TRUE(privacy) << privacy.error();
  EXPECT_EQ(*privacy, platform::FolderPrivacy::missing);
}

TEST_F(WindowsFiles, ReadsTheStartOfWhatIsThere) {
  write(folder_ / "Cookies", "SQLite format 3 and more");
  fs::create_directory(folder_ / "folder");
  struct Case {
    const char* name;
    std::size_t limit;
    platform::FileFinding finding;
    std::string bytes;
  };
  // "SQLite format 3" is exactly 15 bytes, so the first limit cuts there; 1000 exceeds the 24
  // bytes present and gives them all. A limit of 0 still reports the file as readable.
  for (const Case& c : std::vector<Case>{
           {"Cookies", 15, platform::FileFinding::readable, "SQLite format 3"},
           {"Cookies", 1000, platform::FileFinding::readable, "SQLite format 3 and more"},
           {"Cookies", 0, platform::FileFinding::readable, ""},
           {"missing", 15, platform::FileFinding::missing, ""},
           {"folder", 15, platform::FileFinding::not_a_file, ""},
       }) {
    const auto start = platform::read_file_start(folder_ / c.name, c.limit);
    ASSERT_TRUE(start) << c.name << ": " << start.error();
    EXPECT_EQ(start->finding, c.finding) << c.name;
    EXPECT_EQ(start->bytes, c.bytes) << c.name;
  }
  // Windows has a separate error for a missing parent folder, and it must count as missing too.
  const auto below_missing = platform::read_file_start(folder_ / "missing" / "Cookies", 15);
  ASSERT_TRUE(below_missing) << below_missing.error();
  EXPECT_EQ(below_missing->finding, platform::FileFinding::missing);
}

TEST_F(WindowsFiles, MovesAsideOnlyToAFreeName) {
  write(folder_ / "Cookies", "cookies");
  write(folder_ / "taken", "other");
  auto moved = platform::move_file_aside(folder_ / "Cookies", folder_ / "taken");
  ASSERT_TRUE(moved) << moved.error();
  // The call succeeded but moved nothing, so callers must look at the value as well as at the
  // error.
  EXPECT_FALSE(*moved);
  EXPECT_EQ(content_of(folder_ / "Cookies"), "cookies");
  EXPECT_EQ(content_of(folder_ / "taken"), "other");

  moved = platform::move_file_aside(folder_ / "Cookies", folder_ / u8"Cookies.ünlesbar");
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_TRUE(*moved);
  EXPECT_FALSE(fs::exists(folder_ / "Cookies"));
  EXPECT_EQ(content_of(folder_ / u8"Cookies.ünlesbar"), "cookies");
}

}  // namespace
}  // namespace quorvane
