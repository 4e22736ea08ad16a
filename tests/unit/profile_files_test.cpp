/*
 * Checks how the stores of a profile are judged, and moved out of the way when damaged. The first
 * tests give decide() prepared file starts and set_aside_name() fixed times, without touching a
 * disk. The SetAside tests write real files into a temporary folder, run the whole pass over two
 * stores, and compare the notes it returns with what the folder holds afterwards. The passes share
 * one fixed time, so the new names are known in advance and a second pass can collide with the
 * first.
 */
#include "app/profile_files.hpp"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

#include "support/temp_dir.hpp"

namespace quorvane::app {

// GoogleTest finds this printer by argument-dependent lookup, which does not look into an unnamed
// namespace, so it has to stand outside the one below.
void PrintTo(const Decision& decision, std::ostream* out) {
  *out << static_cast<int>(decision.verdict) << " \"" << decision.reason << '"';
}

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::FileFinding;
using platform::FileStart;

// A database's first 100 bytes as SQLite writes them, with the fields that
// decide whether it reads the file given.
std::string sqlite_header(unsigned char page_size_high = 0x10, unsigned char page_size_low = 0,
                          unsigned char read_version = 1, unsigned char reserved = 0,
                          unsigned char max_fraction = 64) {
  std::string header("SQLite format 3\0", 16);
  header.resize(100, '\0');
  // The page size is big-endian: the default 0x10, 0 is 0x1000, or 4096 bytes. The bytes 0, 1 give
  // the value 1, which the format uses for 65536, as that does not fit in two bytes.
  header[16] = static_cast<char>(page_size_high);
  header[17] = static_cast<char>(page_size_low);
  header[18] = 1;
  header[19] = static_cast<char>(read_version);
  // Bytes kept free at the end of each page. What is left must be at least 480: with pages of 512
  // bytes, 32 reserved bytes just fit, while the 33 of a case below leave 479.
  header[20] = static_cast<char>(reserved);
  // The format fixes the three payload fractions at 64, 32 and 32.
  header[21] = static_cast<char>(max_fraction);
  header[22] = 32;
  header[23] = 32;
  return header;
}

FileStart readable(const std::string& bytes) {
  return {.finding = FileFinding::readable, .bytes = bytes};
}

TEST(ProfileFiles, AStoreIsSetAsideOnlyWhenItsReaderCouldNotReadIt) {
  const Decision keep;
  const Decision not_a_database{.verdict = Verdict::set_aside,
                                .reason = "it is not an SQLite database"};
  const Decision not_an_object{.verdict = Verdict::set_aside, .reason = "it is not a JSON object"};
  struct Case {
    std::string name;
    StoreFormat format;
    FileStart found;
    Decision decision;
  };
  const std::string header = sqlite_header();
  // The short files break off inside the magic, right after it, and one byte before the full 100.
  // An empty file is the exception, as a new database holds no bytes yet. Of the page sizes
  // refused, 0x03, 0 is 768, which lies between two powers of two, and 0x01, 0 is 256, a power of
  // two below the format's least size of 512.
  for (const Case& c : std::vector<Case>{
           {"a database", StoreFormat::sqlite, readable(header), keep},
           {"pages of 64 KiB", StoreFormat::sqlite, readable(sqlite_header(0, 1)), keep},
           {"write-ahead mode", StoreFormat::sqlite, readable(sqlite_header(0x10, 0, 2)), keep},
           {"empty: a new database", StoreFormat::sqlite, readable(""), keep},
           {"missing", StoreFormat::sqlite, {.finding = FileFinding::missing}, keep},
           {"garbage", StoreFormat::sqlite, readable(std::string(4096, '\x7f')), not_a_database},
           {"text", StoreFormat::sqlite, readable("cookies: none\n"), not_a_database},
           {"short: part of the magic", StoreFormat::sqlite, readable(header.substr(0, 10)),
            not_a_database},
           {"short: the magic alone", StoreFormat::sqlite, readable(header.substr(0, 16)),
            not_a_database},
           {"short: one byte off the header", StoreFormat::sqlite, readable(header.substr(0, 99)),
            not_a_database},
           {"magic, then garbage", StoreFormat::sqlite,
            readable(header.substr(0, 16) + std::string(84, 'x')), not_a_database},
           {"page size not a power of two", StoreFormat::sqlite, readable(sqlite_header(0x03, 0)),
            not_a_database},
           {"page size 256", StoreFormat::sqlite, readable(sqlite_header(0x01, 0)), not_a_database},
           {"a format from the future", StoreFormat::sqlite, readable(sqlite_header(0x10, 0, 3)),
            not_a_database},
           {"too little of a page left", StoreFormat::sqlite,
            readable(sqlite_header(0x02, 0, 1, 33)), not_a_database},
           {"wrong payload fraction", StoreFormat::sqlite,
            readable(sqlite_header(0x10, 0, 1, 0, 65)), not_a_database},
           {"answers", StoreFormat::json_object,
            readable(R"({"https://quorvane.chat":{"notifications":true}})"), keep},
           // What the answers' reader takes what it can from is no damage.
           {"odd answers", StoreFormat::json_object, readable(R"({"https://a.example":7})"), keep},
           {"empty: nothing answered", StoreFormat::json_object, readable(""), keep},
           {"cut off", StoreFormat::json_object,
            readable(R"({"https://quorvane.chat":{"notificat)"), not_an_object},
           {"an array", StoreFormat::json_object, readable("[1,2]"), not_an_object},
           {"garbage answers", StoreFormat::json_object, readable(std::string(64, '\0')),
            not_an_object},
           {"a symbolic link",
            StoreFormat::sqlite,
            {.finding = FileFinding::symbolic_link},
            {.verdict = Verdict::leave_alone, .reason = "it is a symbolic link"}},
           {"unreadable",
            StoreFormat::json_object,
            {.finding = FileFinding::unreadable, .reason = "Permission denied (os error 13)"},
            {.verdict = Verdict::leave_alone,
             .reason = "it cannot be read: Permission denied (os error 13)"}},
           {"another user's",
            StoreFormat::sqlite,
            {.finding = FileFinding::foreign_owner},
            {.verdict = Verdict::leave_alone, .reason = "it belongs to another user"}},
           {"a folder",
            StoreFormat::sqlite,
            {.finding = FileFinding::not_a_file},
            {.verdict = Verdict::leave_alone, .reason = "it is not a file"}},
       }) {
    // As much as is read of it.
    FileStart found = c.found;
    // Some cases hold more than is judged, so they are cut as a real read would be. Shorter ones
    // are left alone: resize() would pad them with NULs, and a file that is too short could then
    // pass for a longer one.
    if (found.bytes.size() > bytes_to_judge(c.format)) found.bytes.resize(bytes_to_judge(c.format));
    EXPECT_EQ(decide(c.format, found), c.decision) << c.name;
  }
}

// Each part of the stamp is padded to full width: 3:04:05 on 2 January becomes 20270102T030405Z,
// so stamps sorted as text are in order of time. The number 1 leaves no trace in the name; 2 adds
// .2.
TEST(ProfileFiles, SetAsideNamesCarryTheUtcSecondAndANumberAfterTheFirst) {
  const std::chrono::sys_seconds afternoon = std::chrono::sys_days{2026y / 12 / 18} + 13h + 15min;
  const std::chrono::sys_seconds new_year = std::chrono::sys_days{2027y / 1 / 2} + 3h + 4min + 5s;
  EXPECT_EQ(set_aside_name("/p/cookies.sqlite", afternoon, 1),
            "/p/cookies.sqlite.damaged-20261218T131500Z");
  EXPECT_EQ(set_aside_name("/p/cookies.sqlite", afternoon, 2),
            "/p/cookies.sqlite.damaged-20261218T131500Z.2");
  EXPECT_EQ(set_aside_name("/p/permissions.json", new_year, 1),
            "/p/permissions.json.damaged-20270102T030405Z");
}

std::string content(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
  // The mode is set outright, so the umask has no say. As the file starts out readable by group
  // and others, one later found private must have been made so by the pass.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                            fs::perms::others_read);
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::ranges::sort(names);
  return names;
}

const std::chrono::sys_seconds damaged_at = std::chrono::sys_days{2026y / 12 / 18} + 13h + 15min;
const std::string damaged_stamp = ".damaged-20261218T131500Z";

// dir has to be declared before the two paths: members are initialised in the order of their
// declaration, and both paths are built from it.
class SetAside : public ::testing::Test {
 protected:
  testing::TempDir dir;
  const fs::path cookies = dir.path() / "cookies.sqlite";
  const fs::path answers = dir.path() / "permissions.json";
  std::vector<std::string> set_aside() {
    return set_aside_damaged_files({{.path = cookies, .format = StoreFormat::sqlite},
                                    {.path = answers, .format = StoreFormat::json_object}},
                                   damaged_at);
  }
  std::string at(std::string_view name) const { return (dir.path() / name).string(); }
};

TEST_F(SetAside, SoundNewAndMissingStoresStayAsTheyAre) {
  EXPECT_EQ(set_aside(), std::vector<std::string>{});
  write(cookies, "");
  write(answers, "");
  EXPECT_EQ(set_aside(), std::vector<std::string>{});
  // The 100 header bytes and 3996 zeros make one whole page of the size the header gives.
  write(cookies, sqlite_header() + std::string(4096 - 100, '\0'));
  write(dir.path() / "cookies.sqlite-journal", "a journal SQLite judges itself");
  write(answers, R"({"https://quorvane.chat":{"notifications":true}})");
  EXPECT_EQ(set_aside(), std::vector<std::string>{});
  EXPECT_EQ(
      names_in(dir.path()),
      (std::vector<std::string>{"cookies.sqlite", "cookies.sqlite-journal", "permissions.json"}));
}

TEST_F(SetAside, ADamagedStoreMovesPrivateWithItsJournalsAndNeverOverAnEarlierOne) {
  write(cookies, "first garbage");
  write(dir.path() / "cookies.sqlite-journal", "its journal");
  write(dir.path() / "cookies.sqlite-wal", "its log");
  write(answers, "{not json");
  // The suffixes -journal and -wal go after the stamp. SQLite looks for these files under the
  // database's full name plus the suffix, so the moved files still belong together. The notes
  // follow the order of the stores, with a database's journals right behind it.
  EXPECT_EQ(set_aside(),
            (std::vector<std::string>{
                "set aside \"" + at("cookies.sqlite") + "\" as \"" + at("cookies.sqlite") +
                    damaged_stamp + "\": it is not an SQLite database; a new one is started",
                "set aside \"" + at("cookies.sqlite-journal") + "\" as \"" + at("cookies.sqlite") +
                    damaged_stamp + "-journal\" with its database",
                "set aside \"" + at("cookies.sqlite-wal") + "\" as \"" + at("cookies.sqlite") +
                    damaged_stamp + "-wal\" with its database",
                "set aside \"" + at("permissions.json") + "\" as \"" + at("permissions.json") +
                    damaged_stamp + "\": it is not a JSON object; a new one is started",
            }));
  const std::string aside = "cookies.sqlite" + damaged_stamp;
  EXPECT_EQ(content(dir.path() / aside), "first garbage");
  EXPECT_EQ(content(dir.path() / (aside + "-journal")), "its journal");
  EXPECT_EQ(content(dir.path() / (aside + "-wal")), "its log");
  EXPECT_EQ(content(dir.path() / ("permissions.json" + damaged_stamp)), "{not json");
#ifndef _WIN32
  // (On Windows the access list the folder passes on keeps them private.)
  for (const auto& name : names_in(dir.path())) {
    // write() gave these files 0644, so 0600 can only come from the pass.
    EXPECT_EQ(fs::status(dir.path() / name).permissions(),
              fs::perms::owner_read | fs::perms::owner_write)
        << name;
  }
#endif

  // Damaged again within the same second.
  write(cookies, "second garbage");
  // The answers were moved by the first pass and not written again, and a missing store gives no
  // note, so only the database is reported. Its first name is taken, as the time is the same,
  // which leads to .2.
  const auto notes = set_aside();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0], "set aside \"" + at("cookies.sqlite") + "\" as \"" + at(aside) +
                          ".2\": it is not an SQLite database; a new one is started");
  EXPECT_EQ(content(dir.path() / aside), "first garbage");
  EXPECT_EQ(content(dir.path() / (aside + ".2")), "second garbage");
  EXPECT_FALSE(fs::exists(cookies));
}

// Links, owners and modes: what POSIX lets another user or program leave in
// the profile. On Windows the profile's access list keeps others out, and no
// owner is asked.
#ifndef _WIN32
TEST_F(SetAside, WhatIsNotOursIsLeftWhereItIsAndReported) {
  // A link may lead anywhere; where it leads is not ours to judge.
  write(dir.path() / "elsewhere", "garbage");
  // With garbage behind the link, a pass that followed it would find a damaged database and report
  // that instead of the link.
  fs::create_symlink(dir.path() / "elsewhere", cookies);
  fs::create_directory(answers);
  EXPECT_EQ(set_aside(),
            (std::vector<std::string>{
                "left \"" + at("cookies.sqlite") + "\" as it is: it is a symbolic link",
                "left \"" + at("permissions.json") + "\" as it is: it is not a file"}));
  EXPECT_TRUE(fs::is_symlink(cookies));
  EXPECT_EQ(content(dir.path() / "elsewhere"), "garbage");

  // A damaged store goes; a journal beside it that is a link stays.
  fs::remove(cookies);
  // remove() takes the link above and not its target, and takes this directory because it is
  // empty. Were the link still there, write() would go through it and change elsewhere.
  fs::remove(answers);
  write(cookies, "garbage");
  fs::create_symlink(dir.path() / "elsewhere", dir.path() / "cookies.sqlite-journal");
  const auto notes = set_aside();
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[1],
            "left \"" + at("cookies.sqlite-journal") + "\" as it is: it is a symbolic link");
  EXPECT_TRUE(fs::is_symlink(dir.path() / "cookies.sqlite-journal"));

  fs::remove(dir.path() / "cookies.sqlite-journal");
  write(cookies, "garbage");
  // Root can read a file whatever its mode, so the refusal in the other branch cannot be brought
  // about for it, while giving a file to another user takes root's rights. Each run therefore
  // tests the one case it can set up.
  if (geteuid() == 0) {
    ASSERT_EQ(chown(cookies.c_str(), 65534, 65534), 0);
    EXPECT_EQ(set_aside(), std::vector<std::string>{"left \"" + at("cookies.sqlite") +
                                                    "\" as it is: it belongs to another user"});
  } else {
    fs::permissions(cookies, fs::perms::none);
    EXPECT_EQ(set_aside(), std::vector<std::string>{
                               "left \"" + at("cookies.sqlite") +
                               "\" as it is: it cannot be read: Permission denied (os error 13)"});
  }
  // exists() needs rights on the folder and not on the file, so it works here even with a mode of
  // none.
  EXPECT_TRUE(fs::exists(cookies));
}
#endif

}  // namespace
}  // namespace quorvane::app
