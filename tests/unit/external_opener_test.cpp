/*
 * Checks which desktop request a target ends in: addresses go to open_uri, a named application to
 * launch_program, files to open_path, and directories to show_items with open_path as the
 * fallback. The fake port records requests as text in the order they were made, so comparing the
 * whole list also catches a request too many. The fixture makes real folders and a link, because
 * the choice depends on what is on the disk. The last tests cover the path functions, which make
 * paths absolute and drop the verbatim prefix.
 */
#include "integration/external_opener.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "platform/path_text.hpp"
#include "support/fake_port.hpp"
#include "support/make_link.hpp"
#include "support/temp_dir.hpp"

namespace quorvane::integration {
namespace {

class ExternalOpener : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(root_ / "folder");
    std::filesystem::create_directories(root_ / unicode_folder);
    // Comes after create_directories because the link points to that folder. Some systems make no
    // link, so a test that uses it has to ask made() first.
    link_.emplace(root_ / "folder", root_ / "link");
  }
  // A page's paths are UTF-8, whatever the system's narrow encoding.
  static inline const std::filesystem::path unicode_folder{u8"Zö 漫游 📁"};

  testing::FakePort port;
  testing::TempDir dir;
  // Copied from dir, which therefore has to be declared before it. link_ comes last and so is
  // destroyed first, while the folder it lies in still exists.
  const std::filesystem::path root_ = dir.path();
  std::optional<testing::TestLink> link_;
};

TEST_F(ExternalOpener, AddressesGoToTheDefaultHandler) {
  for (std::string target : {"https://example.com/a b", "mailto:a@b.c", "tel:+1555"}) {
    // The fixture is set up once for the whole loop, so the requests of the previous target must
    // be cleared by hand.
    port.desktop_requests.clear();
    EXPECT_TRUE(open_target(port, target, std::nullopt));
    EXPECT_EQ(port.desktop_requests, std::vector<std::string>{"open_uri " + target});
  }
}

TEST_F(ExternalOpener, InAppBrowserMeansTheDefaultHandler) {
  // This name is not launched as a program, unlike firefox in the next test; the request is the
  // same as without a name.
  EXPECT_TRUE(open_target(port, "https://example.com/", "inAppBrowser"));
  EXPECT_EQ(port.desktop_requests, std::vector<std::string>{"open_uri https://example.com/"});
}

TEST_F(ExternalOpener, ANamedApplicationGetsTheTargetAsOneArgument) {
  EXPECT_TRUE(open_target(port, "https://example.com/a b --evil", "firefox"));
  EXPECT_EQ(port.desktop_requests,
            std::vector<std::string>{"launch_program firefox https://example.com/a b --evil"});
}

TEST_F(ExternalOpener, DirectoriesAreShownInTheFileManagerFirst) {
  for (const std::filesystem::path& folder : {root_ / "folder", root_ / unicode_folder}) {
    const std::string text = platform::utf8_from_path(folder);
    SCOPED_TRACE(text);
    port.desktop_requests.clear();
    port.failing_desktop.clear();
    EXPECT_TRUE(open_target(port, text, std::nullopt));
    EXPECT_EQ(port.desktop_requests, std::vector<std::string>{"show_items " + text});

    port.desktop_requests.clear();
    // A failed request is recorded too, hence two entries: show_items is tried, open_path follows,
    // and the call as a whole succeeds.
    port.failing_desktop = {"show_items"};
    EXPECT_TRUE(open_target(port, text, std::nullopt));
    EXPECT_EQ(port.desktop_requests,
              (std::vector<std::string>{"show_items " + text, "open_path " + text}));
  }
}

// An absolute path is no URL, though on Windows its drive looks like a
// scheme.
TEST_F(ExternalOpener, FilesGoToTheDefaultHandlerAsPaths) {
  const std::filesystem::path file = root_ / unicode_folder / "a.txt";
  // The temporary stream is closed at the end of this statement, so the file is there before
  // open_target looks for it.
  std::ofstream(file) << "x";
  const std::string text = platform::utf8_from_path(file);
  EXPECT_TRUE(open_target(port, text, std::nullopt));
  EXPECT_EQ(port.desktop_requests, std::vector<std::string>{"open_path " + text});
}

TEST_F(ExternalOpener, ALinkToADirectoryIsOpenedNotShown) {
  if (!link_->made()) GTEST_SKIP() << "this system made no link";
  // The request carries the link's own path, not that of the folder behind it.
  EXPECT_TRUE(open_target(port, (root_ / "link").string(), std::nullopt));
  EXPECT_EQ(port.desktop_requests,
            std::vector<std::string>{"open_path " + (root_ / "link").string()});
}

TEST_F(ExternalOpener, TheTargetEndsAtAnEmbeddedNul) {
  // The length is spelled out so that the view reaches past the NUL: 18 characters of address, the
  // NUL and four letters make 23. Without it the view would end at the NUL and test nothing.
  EXPECT_TRUE(open_target(port, std::string_view("https://a.example/\0evil", 23), std::nullopt));
  EXPECT_EQ(port.desktop_requests, std::vector<std::string>{"open_uri https://a.example/"});
}

TEST_F(ExternalOpener, FailuresAreReportedWithTheirText) {
  port.failing_desktop = {"open_uri"};
  auto result = open_target(port, "https://example.com/", std::nullopt);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "open_uri failed");
}

TEST_F(ExternalOpener, ShowItemInFolderErrors) {
  EXPECT_EQ(show_item_in_folder(port, "").error(), "cannot make an empty path absolute");
  EXPECT_EQ(show_item_in_folder(port, std::string_view("/a\0b", 4)).error(),
            "strings passed to WinAPI cannot contain NULs");
  // Both inputs are refused before the desktop is asked for anything.
  EXPECT_TRUE(port.desktop_requests.empty());
}

TEST_F(ExternalOpener, RelativePathsAreMadeAbsolute) {
  const auto cwd = std::filesystem::current_path();
  struct Case {
    std::string path;
    std::filesystem::path expected;
  };
  // In a/./b/../c the single dot goes and the double dot takes b with it, which leaves a/c below
  // the current folder. On POSIX, /x//y/./z/.. keeps a slash at the end, and the comparison of
  // paths does tell /x/y/ from /x/y.
  for (const Case& c : std::vector<Case>{
           {"a/./b/../c", cwd / "a" / "c"},
           {"Zö 漫游/x", cwd / u8"Zö 漫游" / "x"},
#ifdef _WIN32
           // Windows' own forms: the root of the current drive, a drive's
           // path, a share, and a verbatim path, which is taken as it is
           // and only loses its prefix.
           {"/x/y", cwd.root_name() / "\\x\\y"},
           {R"(C:\a\..\b/c)", R"(C:\b\c)"},
           {R"(\\server\share\a\..\b)", R"(\\server\share\b)"},
           {R"(\\?\C:\a\b)", R"(C:\a\b)"},
           {R"(\\?\C:\a\..\b)", R"(\\?\C:\a\..\b)"},
#else
           {"/x/y", "/x/y"},
           {"/x//y/./z/..", "/x/y/"},
#endif
       }) {
    EXPECT_EQ(absolute_path(c.path).value(), c.expected) << c.path;
  }
}

TEST(ShortenVerbatimPath, DropsThePrefixOnlyWhereThePathStaysValid) {
  struct Case {
    std::string path, expected;
  };
  const std::string long_name(255, 'n');
  const std::string too_long_name(256, 'n');
  // The prefix stays where the plain path would mean something else or be invalid: dot parts,
  // empty parts, a name ending in a dot or space, forbidden characters, and device names in any
  // case, with an extension too. COM10 is no device name and loses it. A name may have 255
  // letters, not 256. The lone byte C3 is not valid UTF-8, so that path comes back untouched,
  // while C3 A9 is a letter.
  for (const Case& c : std::vector<Case>{
           {R"(\\?\C:\Users\me\file.txt)", R"(C:\Users\me\file.txt)"},
           {R"(\\?\c:\)", R"(c:\)"},
           {R"(\\?\C:)", R"(C:)"},
           {R"(\\?\C:\dir\)", R"(C:\dir\)"},
           {R"(\\?\C:\)" + long_name, R"(C:\)" + long_name},
           {R"(\\?\C:\)" + too_long_name, R"(\\?\C:\)" + too_long_name},
           {R"(\\?\C:\a\..\b)", R"(\\?\C:\a\..\b)"},
           {R"(\\?\C:\a\.\b)", R"(\\?\C:\a\.\b)"},
           {R"(\\?\C:\a\\b)", R"(\\?\C:\a\\b)"},
           {R"(\\?\C:\name.)", R"(\\?\C:\name.)"},
           {R"(\\?\C:\name )", R"(\\?\C:\name )"},
           {R"(\\?\C:\a*b)", R"(\\?\C:\a*b)"},
           {R"(\\?\C:\a:b)", R"(\\?\C:\a:b)"},
           {R"(\\?\C:\a)"
            "\x01",
            R"(\\?\C:\a)"
            "\x01"},
           {R"(\\?\C:\CON)", R"(\\?\C:\CON)"},
           {R"(\\?\C:\con.txt)", R"(\\?\C:\con.txt)"},
           {R"(\\?\C:\Lpt9.log)", R"(\\?\C:\Lpt9.log)"},
           {R"(\\?\C:\COM10)", R"(C:\COM10)"},
           {R"(\\?\C:\con.tar.gz)", R"(C:\con.tar.gz)"},
           {R"(\\?\C:\caf)"
            "\xC3\xA9",
            R"(C:\caf)"
            "\xC3\xA9"},
           {R"(\\?\C:\bad)"
            "\xC3",
            R"(\\?\C:\bad)"
            "\xC3"},
           {R"(\\?\UNC\server\share)", R"(\\?\UNC\server\share)"},
           {R"(\\?\1:\x)", R"(\\?\1:\x)"},
           {R"(C:\plain)", R"(C:\plain)"},
           {"/home/me/file", "/home/me/file"},
       }) {
    EXPECT_EQ(shorten_verbatim_path(c.path), c.expected) << c.path;
  }
  // 260 UTF-16 units without the prefix is the longest that loses it.
  const std::string at_limit = R"(\\?\C:\)" + std::string(200, 'a') + "\\" + std::string(56, 'b');
  // 7 + 200 + 1 + 56 makes 264 characters, and cutting the four of the prefix leaves 260. Two
  // names are used because a single one may not exceed 255.
  EXPECT_EQ(shorten_verbatim_path(at_limit), at_limit.substr(4));
  // One letter more gives 261 without the prefix, so the path is returned unchanged.
  const std::string over_limit = R"(\\?\C:\)" + std::string(200, 'a') + "\\" + std::string(57, 'b');
  EXPECT_EQ(shorten_verbatim_path(over_limit), over_limit);
}

}  // namespace
}  // namespace quorvane::integration
