#include "integration/external_opener.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/fake_port.hpp"

namespace quorvane::integration {
namespace {

class ExternalOpener : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ =
        std::filesystem::temp_directory_path() / ("quorvane-opener-" + std::to_string(getpid()));
    std::filesystem::create_directories(root_ / "folder");
    std::filesystem::create_directory_symlink(root_ / "folder", root_ / "link");
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  testing::FakePort port;
  std::filesystem::path root_;
};

TEST_F(ExternalOpener, AddressesGoToTheDefaultHandler) {
  for (std::string target : {"https://example.com/a b", "mailto:a@b.c", "tel:+1555"}) {
    port.desktop_requests.clear();
    EXPECT_TRUE(open_target(port, target, std::nullopt));
    EXPECT_EQ(port.desktop_requests, std::vector<std::string>{"open_uri " + target});
  }
}

TEST_F(ExternalOpener, InAppBrowserMeansTheDefaultHandler) {
  EXPECT_TRUE(open_target(port, "https://example.com/", "inAppBrowser"));
  EXPECT_EQ(port.desktop_requests, std::vector<std::string>{"open_uri https://example.com/"});
}

TEST_F(ExternalOpener, ANamedApplicationGetsTheTargetAsOneArgument) {
  EXPECT_TRUE(open_target(port, "https://example.com/a b --evil", "firefox"));
  EXPECT_EQ(port.desktop_requests,
            std::vector<std::string>{"launch_program firefox https://example.com/a b --evil"});
}

TEST_F(ExternalOpener, DirectoriesAreShownInTheFileManagerFirst) {
  EXPECT_TRUE(open_target(port, (root_ / "folder").string(), std::nullopt));
  EXPECT_EQ(port.desktop_requests,
            std::vector<std::string>{"show_items " + (root_ / "folder").string()});

  port.desktop_requests.clear();
  port.failing_desktop = {"show_items"};
  EXPECT_TRUE(open_target(port, (root_ / "folder").string(), std::nullopt));
  EXPECT_EQ(port.desktop_requests,
            (std::vector<std::string>{"show_items " + (root_ / "folder").string(),
                                      "open_path " + (root_ / "folder").string()}));
}

TEST_F(ExternalOpener, ALinkToADirectoryIsOpenedNotShown) {
  EXPECT_TRUE(open_target(port, (root_ / "link").string(), std::nullopt));
  EXPECT_EQ(port.desktop_requests,
            std::vector<std::string>{"open_path " + (root_ / "link").string()});
}

TEST_F(ExternalOpener, TheTargetEndsAtAnEmbeddedNul) {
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
  EXPECT_TRUE(port.desktop_requests.empty());
}

TEST_F(ExternalOpener, RelativePathsAreMadeAbsolute) {
  const auto cwd = std::filesystem::current_path();
  EXPECT_EQ(absolute_path("a/./b/../c").value(), cwd / "a" / "c");
  EXPECT_EQ(absolute_path("/x/y").value(), "/x/y");
}

TEST(ShortenVerbatimPath, DropsThePrefixOnlyWhereThePathStaysValid) {
  struct Case {
    std::string path, expected;
  };
  const std::string long_name(255, 'n');
  const std::string too_long_name(256, 'n');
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
  EXPECT_EQ(shorten_verbatim_path(at_limit), at_limit.substr(4));
  const std::string over_limit = R"(\\?\C:\)" + std::string(200, 'a') + "\\" + std::string(57, 'b');
  EXPECT_EQ(shorten_verbatim_path(over_limit), over_limit);
}

}  // namespace
}  // namespace quorvane::integration
