/*
 * Checks how the main window and its web view are set up, without a desktop. The fixture builds
 * the application from the program's own description on a fake port, runs create_main_window and
 * then reads what the port recorded under the label "main": window attributes, requests in their
 * order, and the web view's spec. Switches on the port, such as a missing runtime or windows
 * without positions, have to be set before set-up runs. The placement tests call the arithmetic
 * directly, with no port at all.
 */
#include "window/main_window.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "app/build_config.hpp"
#include "app/window_placement.hpp"
#include "shell/startup.hpp"
#include "support/fake_port.hpp"
#include "support/temp_dir.hpp"
#include "support/test_bridge.hpp"
#include "support/user_folders_redirect.hpp"

namespace quorvane::window {
namespace {

// Members are destroyed in reverse order, and the order here counts: the application goes before
// the port it was built on, the redirected user folders are put back next, and the temporary
// folder goes after both.
class MainWindow : public ::testing::Test {
 protected:
  std::shared_ptr<bridge::Bridge> bridge = testing::make_bridge();
  // Runs the program's set-up hook on the fake port.
  app::HookResult set_up() {
    auto built = app::ApplicationBuilder{}.build(port, app::build_app_description());
    EXPECT_TRUE(built) << built.error();
    application = std::move(*built);
    return create_main_window(*application, *bridge);
  }
  // The reference points into the port's record. Where set-up made no window, at() throws and the
  // test fails there.
  const testing::FakeWindow& start() {
    auto result = set_up();
    EXPECT_TRUE(result) << result.error();
    return *port.windows.at("main");
  }

  // The profile folder is made under a data home of the test's own.
  testing::TempDir home;
  // Stands after home and before user_folders, since members are initialised in the order of their
  // declaration and each uses the one before.
  const std::filesystem::path data_home = home.path() / "data";
  testing::UserFoldersRedirect user_folders{home.path() / "config", data_home};
  testing::FakePort port;
  std::unique_ptr<app::Application> application;
};

// The whole monitor is taken as work area, so a panel is expressed by the offset of the rectangle
// alone.
platform::Monitor monitor_with(platform::PhysicalRect work_area, double scale) {
  return {.position = work_area.position,
          .size = work_area.size,
          .work_area = work_area,
          .scale_factor = scale};
}

TEST(WindowPlacement, CentresInTheWorkAreaFrameIncluded) {
  struct Case {
    std::string name;
    platform::Monitor monitor;
    platform::FrameExtents frame;
    platform::PhysicalPosition expected;
  };
  // Half of what is left over, added to the work area's origin. With the frame, 1280 × 820 becomes
  // 1288 × 854, so (1920 - 1288) / 2 = 316 and (1040 - 854) / 2 = 93. Below a 40 pixel panel, 40 +
  // (1040 - 820) / 2 = 150. When too small, (1024 - 1282) / 2 = -129 and (768 - 822) / 2 = -27.
  // The odd case halves -1, which gives 0 and not -1.
  for (const Case& c : std::vector<Case>{
           {"scale 1, no frame", monitor_with({{0, 0}, {1920, 1080}}, 1.0), {}, {320, 130}},
           {"scale 1, frame", monitor_with({{0, 0}, {1920, 1040}}, 1.0), {4, 4, 30, 4}, {316, 93}},
           // 1280 × 820 logical is 1920 × 1230 physical at 150 %.
           {"scale 1.5", monitor_with({{0, 0}, {2880, 1620}}, 1.5), {}, {480, 195}},
           {"work area offset by a panel",
            monitor_with({{0, 40}, {1920, 1040}}, 1.0),
            {},
            {320, 150}},
           // Larger than the work area: equally past both edges, truncated toward zero.
           {"work area too small",
            monitor_with({{0, 0}, {1024, 768}}, 1.0),
            {1, 1, 1, 1},
            {-129, -27}},
           {"odd difference truncates toward zero",
            monitor_with({{0, 0}, {1279, 819}}, 1.0),
            {},
            {0, 0}},
       }) {
    EXPECT_EQ(app::centred_outer_position(c.monitor, {1280.0, 820.0}, c.frame), c.expected)
        << c.name;
  }
}

TEST(WindowPlacement, PrimaryMonitorContainsTheOrigin) {
  const auto left = monitor_with({{-1920, 0}, {1920, 1080}}, 1.0);
  const auto main = monitor_with({{0, 0}, {2560, 1440}}, 1.0);
  // The left monitor stands first in the list, so taking the first one would fail here.
  EXPECT_EQ(app::primary_monitor({left, main})->size, main.size);
  // Ends at x = 0, where the origin begins; the only monitor there is gets returned all the same.
  EXPECT_EQ(app::primary_monitor({left})->size, left.size);
  EXPECT_FALSE(app::primary_monitor({}));
}

TEST_F(MainWindow, HasItsSettings) {
  const auto& window = start();
  EXPECT_EQ(window.attributes.label, "main");
  EXPECT_EQ(window.attributes.title, "Quorvane");
  EXPECT_EQ(window.attributes.inner_size, (platform::LogicalSize{1280.0, 820.0}));
  EXPECT_EQ(window.attributes.min_inner_size, (platform::LogicalSize{420.0, 560.0}));
  EXPECT_EQ(window.attributes.background, (platform::Rgba{0, 0, 0, 255}));
  EXPECT_TRUE(window.visible);
}

TEST_F(MainWindow, IsCentredOnThePrimaryMonitorBeforeItShows) {
  // The monitor with the origin is second. At 150 % the window is 1920 × 1230 there, so it goes to
  // (2880 - 1920) / 2 = 480 and (1620 - 1230) / 2 = 195.
  port.monitor_layout = {monitor_with({{-1600, 0}, {1600, 900}}, 1.0),
                         monitor_with({{0, 0}, {2880, 1620}}, 1.5)};
  port.window_scale = 1.5;
  const auto& window = start();
  EXPECT_EQ(window.size, (platform::PhysicalSize{1920, 1230}));
  ASSERT_GE(window.requests.size(), 2u);
  // The position comes before "show"; the other way round the window would appear somewhere else
  // and then jump.
  EXPECT_EQ(window.requests[0], "set_outer_position 480,195");
  EXPECT_EQ(window.requests[1], "show");
}

TEST_F(MainWindow, IsPlacedByTheDesktopWhereWindowsHaveNoPosition) {
  port.window_positions = false;
  const auto& window = start();
  ASSERT_GE(window.requests.size(), 1u);
  // With no position to set, "show" is the very first request: none is sent that the desktop could
  // not carry out.
  EXPECT_EQ(window.requests[0], "show");
}

// A later launch brings the window back, with the launcher's activation
// token when it had one.
TEST_F(MainWindow, ALaterLaunchBringsItForward) {
  struct Case {
    std::optional<std::string> token;
    std::vector<std::string> requests;
  };
  for (const Case& c : std::vector<Case>{
           {"wayland-token-1", {"unminimize", "show", "activate wayland-token-1"}},
           {std::nullopt, {"unminimize", "show", "set_focus"}},
       }) {
    SCOPED_TRACE(c.token.value_or("no token"));
    // The application of the round before is released first, since start() builds the next one on
    // the same port.
    application.reset();
    start();
    testing::FakeWindow& window = *port.windows.at("main");
    // Drops what set-up itself requested, "show" among it, so that the list below holds the second
    // launch alone.
    window.requests.clear();
    shell::on_second_instance(
        *application, {.arguments = {"quorvane"}, .directory = "/", .activation_token = c.token});
    // The whole list is compared: with a token, "activate" takes the place of "set_focus" and does
    // not come on top of it.
    EXPECT_EQ(window.requests, c.requests);
  }
}

TEST_F(MainWindow, ShowsTheChatPageWithTheNavigationPolicy) {
  start();
  const testing::FakeWebView& web_view = *port.web_views.at("main");
  const platform::WebViewSpec& spec = web_view.spec;
  EXPECT_EQ(spec.address, "https://quorvane.chat/chat");
  EXPECT_EQ(spec.background, (platform::Rgba{0, 0, 0, 255}));
  EXPECT_EQ(spec.language, "de-DE");
  EXPECT_TRUE(spec.autoplay);
  EXPECT_EQ(spec.browser_arguments,
            "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection "
            "--autoplay-policy=no-user-gesture-required");
  EXPECT_FALSE(spec.developer_tools);
  EXPECT_FALSE(spec.zoom_keys);
  EXPECT_TRUE(spec.default_context_menus);
  EXPECT_TRUE(spec.file_drop);
  EXPECT_FALSE(spec.proxy);
  EXPECT_NE(spec.top_level_block_rules.find("top-frame"), std::string::npos);
  // Only the presence of the callback is checked here; which addresses it admits is tested with
  // allow_navigation.
  ASSERT_TRUE(spec.navigation);
  std::vector<std::string> names;
  names.reserve(spec.page_protocols.size());
  for (const auto& [name, handler] : spec.page_protocols) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"ipc", "host"}));
  EXPECT_EQ(application->window("main")->web_view_label(), "main");
  EXPECT_EQ(spec.data_folder, data_home / "chat.quorvane.desktop");
  // The folder did not exist before, so set-up has made it, with its parent.
  EXPECT_TRUE(std::filesystem::is_directory(data_home / "chat.quorvane.desktop"));
}

TEST_F(MainWindow, DamagedProfileFilesAreSetAsideWhenTheWebViewIsMade) {
  const std::filesystem::path profile = data_home / "chat.quorvane.desktop";
  std::filesystem::create_directories(profile);
  // Neither text can be read as what the file's name promises: a SQLite database begins with a
  // fixed header, and the JSON object is never closed.
  std::ofstream(profile / "cookies.sqlite") << "not a database";
  std::ofstream(profile / "permissions.json") << "{not json";
  start();
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(profile)) {
    names.push_back(entry.path().filename().string());
  }
  std::ranges::sort(names);
  // Exactly three entries: each damaged file is found under its new name only, next to the "cache"
  // folder that set-up made. What follows "damaged-" is left open.
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[0], "cache");
  EXPECT_TRUE(names[1].starts_with("cookies.sqlite.damaged-")) << names[1];
  EXPECT_TRUE(names[2].starts_with("permissions.json.damaged-")) << names[2];
}

TEST_F(MainWindow, MissingWebRuntimeShowsTheDialogAndFailsSetUp) {
  port.runtime_available = false;
  auto result = set_up();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Could not find the webview runtime, make sure it is installed");
  // The words depend on the engine this build was made for, so one test serves both platforms.
  const std::string expected_words =
      app::build_config::web_engine == app::build_config::WebEngine::webview2
          ? "Could not find the WebView2 Runtime.\n\nMake sure it is installed or download it "
            "from <https://developer.microsoft.com/microsoft-edge/webview2/>\n\nYou may have "
            "it installed on another user account, but it is not available for this one.\n"
          : "Could not find the WebKitGTK 4.1 web engine.\n\nMake sure its Debian package "
            "libwebkit2gtk-4.1-0 is installed (sudo apt install libwebkit2gtk-4.1-0), or find "
            "it at <https://packages.debian.org/bookworm/libwebkit2gtk-4.1-0>\n\nThe engine's "
            "own programs (WebKitWebProcess and WebKitNetworkProcess) come with that package "
            "and must be there too.\n";
  // One entry: the dialog is shown once, besides the shorter error that set-up returns.
  EXPECT_EQ(port.runtime_dialogs, std::vector<std::string>{expected_words});
}

TEST_F(MainWindow, WebViewFailureFailsSetUp) {
  port.web_view_error = "failed to create webview: no engine";
  auto result = set_up();
  ASSERT_FALSE(result);
  // The port's error comes back unchanged, with nothing put before it.
  EXPECT_EQ(result.error(), "failed to create webview: no engine");
}

}  // namespace
}  // namespace quorvane::window
