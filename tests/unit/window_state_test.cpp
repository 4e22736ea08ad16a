#include "integration/window_state.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "support/fake_port.hpp"
#include "support/temp_dir.hpp"
#include "support/test_bridge.hpp"
#include "support/user_folders_redirect.hpp"
#include "window/main_window.hpp"

namespace quorvane::integration {

void PrintTo(const PlacementRecord& record, std::ostream* out) {
  *out << serialize_placements({{"record", record}});
}

namespace {

using platform::window_event::CloseRequested;
using platform::window_event::Moved;
using platform::window_event::Resized;

constexpr std::string_view one_record = R"({
  "main": {
    "width": 1920,
    "height": 1230,
    "x": -5,
    "y": 40,
    "prev_x": 10,
    "prev_y": 20,
    "maximized": true,
    "visible": true,
    "decorated": false,
    "fullscreen": false
  }
})";

const PlacementRecord one_record_value{1920, 1230, -5, 40, 10, 20, true, true, false, false};

TEST(PlacementFile, IsWrittenPrettyInRecordOrder) {
  EXPECT_EQ(serialize_placements({{"main", one_record_value}}), one_record);
  EXPECT_EQ(serialize_placements({}), "{}");
}

TEST(PlacementFile, ReadsWhatItWrites) {
  const Placements placements{{"main", one_record_value}, {"other", default_record}};
  EXPECT_EQ(parse_placements(serialize_placements(placements)), placements);
}

TEST(PlacementFile, AcceptsAnyMemberOrderExtraMembersAndTheArrayForm) {
  EXPECT_EQ(parse_placements(R"({"main": {"fullscreen": false, "decorated": false, "visible": true,
      "maximized": true, "prev_y": 20, "prev_x": 10, "y": 40, "x": -5, "height": 1230,
      "width": 1920, "note": "ignored"}})"),
            (Placements{{"main", one_record_value}}));
  EXPECT_EQ(parse_placements(R"({"main": [1920, 1230, -5, 40, 10, 20, true, true, false, false]})"),
            (Placements{{"main", one_record_value}}));
  EXPECT_EQ(parse_placements("{}"), Placements{});
}

TEST(PlacementFile, AnyFaultRejectsTheWholeFile) {
  const std::string good_main = R"("main": [1, 1, 0, 0, 0, 0, false, true, true, false])";
  const std::string main_twice = "{" + good_main + ", " + good_main + "}";
  for (const std::string& text : std::vector<std::string>{
           R"({"main": {"width": 1, "height": 1, "x": 0, "y": 0, "prev_y": 0,
               "maximized": false, "visible": true, "decorated": true, "fullscreen": false}})",
           R"({"main": {"width": 1, "width": 2, "height": 1, "x": 0, "y": 0, "prev_x": 0,
               "prev_y": 0, "maximized": false, "visible": true, "decorated": true,
               "fullscreen": false}})",
           main_twice,
           R"({"main": [1.5, 1, 0, 0, 0, 0, false, true, true, false]})",
           R"({"main": [1.0, 1, 0, 0, 0, 0, false, true, true, false]})",
           R"({"main": [-1, 1, 0, 0, 0, 0, false, true, true, false]})",
           R"({"main": [4294967296, 1, 0, 0, 0, 0, false, true, true, false]})",
           R"({"main": [1, 1, 2147483648, 0, 0, 0, false, true, true, false]})",
           R"({"main": [1, 1, 0, -2147483649, 0, 0, false, true, true, false]})",
           R"({"main": [1, 1, 0, 0, 0, 0, 0, true, true, false]})",
           R"({"main": [1, 1, 0, 0, 0, 0, false, true, true]})",
           R"({"main": [1, 1, 0, 0, 0, 0, false, true, true, false, 1]})",
           R"({"main": "1,1"})",
           R"([1, 1])",
           R"({"main": [1, 1, 0, 0, 0, 0, false, true, true, false])",
           "",
           "\xff\xfe{}",
       }) {
    EXPECT_FALSE(parse_placements(text)) << text;
  }
  // The edges of each range are fine.
  EXPECT_TRUE(parse_placements(
      R"({"main": [4294967295, 0, -2147483648, 2147483647, 0, 0, false, true, true, false]})"));
}

platform::Monitor monitor_at(std::int32_t x, std::int32_t y, std::uint32_t width,
                             std::uint32_t height) {
  return {.position = {x, y}, .size = {width, height}, .work_area = {{x, y}, {width, height}}};
}

TEST(PlacementRecord, IsOnScreenWhenAnyCornerIsOnAMonitor) {
  const std::vector<platform::Monitor> monitors{monitor_at(0, 0, 1920, 1080)};
  struct Case {
    std::string name;
    PlacementRecord record;
    bool on_screen;
  };
  for (const Case& c : std::vector<Case>{
           {"inside", {800, 600, 100, 100}, true},
           {"only the lower-right corner", {800, 600, -799, -599}, true},
           {"lower-right corner on the top-left edge", {800, 600, -800, -600}, true},
           {"lower-right corner just outside", {800, 600, -801, -601}, false},
           {"top-left corner on the inclusive edge", {800, 600, 0, 0}, true},
           {"top-left corner on the exclusive edge", {800, 600, 1920, 0}, false},
           {"covers the monitor, corners all outside", {4000, 3000, -1000, -1000}, false},
           {"on a monitor no longer connected", {800, 600, 2500, 100}, false},
       }) {
    EXPECT_EQ(rectangle_on_a_monitor(c.record, monitors), c.on_screen) << c.name;
  }
  EXPECT_TRUE(rectangle_on_a_monitor(
      {800, 600, 2500, 100}, {monitor_at(0, 0, 1920, 1080), monitor_at(1920, 0, 1920, 1080)}));
}

class WindowStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(config_home / "chat.quorvane.desktop");
  }

  std::filesystem::path state_file() const {
    return config_home / "chat.quorvane.desktop" / ".window-state.json";
  }
  void write_state_file(std::string_view content) const { std::ofstream(state_file()) << content; }
  std::string read_state_file() const {
    std::ifstream file(state_file());
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
  }

  // The program's window-state feature and main window on the fake port.
  std::unique_ptr<app::Application> build() {
    app::ApplicationBuilder builder;
    builder.feature(window_state_feature())
        .setup(window::main_window_setup(testing::make_bridge()));
    auto built = builder.build(port, app::build_app_description());
    EXPECT_TRUE(built) << built.error();
    return built ? std::move(*built) : nullptr;
  }
  testing::FakeWindow& main_window() { return *port.windows.at("main"); }

  testing::TempDir home;
  const std::filesystem::path config_home = home.path() / "config";
  testing::UserFoldersRedirect user_folders{config_home, config_home / "data"};
  testing::FakePort port;
};

TEST_F(WindowStateTest, FirstStartCentresThenRemembersThePlacementAtClose) {
  auto application = build();
  port.after_ready([&] {
    testing::FakeWindow& window = main_window();
    EXPECT_EQ(window.requests[0], "set_outer_position 320,110");
    window.position = {100, 50};
    window.emit(Moved{{100, 50}});
    window.size = {1000, 700};
    window.emit(Resized{{1000, 700}});
    window.emit(CloseRequested{});
  });
  EXPECT_EQ(application->run(), 0);
  EXPECT_EQ(parse_placements(read_state_file()),
            (Placements{{"main", {1000, 700, 100, 50, 320, 110, false, true, true, false}}}));
}

// The file's name is UTF-8 text, whatever the system's narrow encoding.
TEST_F(WindowStateTest, AStateFileOfAnotherNameIsWrittenAndReadUnderThatName) {
  const std::string name = "état 状态.json";
  app::ApplicationBuilder builder;
  builder.feature(window_state_feature({.file_name = name}))
      .setup(window::main_window_setup(testing::make_bridge()));
  auto built = builder.build(port, app::build_app_description());
  ASSERT_TRUE(built) << built.error();
  port.after_ready([&] { main_window().emit(CloseRequested{}); });
  EXPECT_EQ((*built)->run(), 0);
  EXPECT_TRUE(std::filesystem::exists(config_home / "chat.quorvane.desktop" /
                                      std::filesystem::path(u8"état 状态.json")));
  EXPECT_TRUE(load_placements("chat.quorvane.desktop", name).contains("main"));
}

TEST_F(WindowStateTest, ARememberedPlacementIsAppliedBeforeTheWindowShows) {
  write_state_file(
      serialize_placements({{"main", {1000, 700, 100, 50, 0, 0, false, true, true, false}}}));
  auto application = build();
  port.after_ready([&] {
    EXPECT_EQ(main_window().requests,
              (std::vector<std::string>{"set_outer_position 320,110", "set_decorations true",
                                        "set_outer_position 100,50", "set_inner_size 1000x700",
                                        "set_fullscreen false", "show", "set_focus", "show"}));
    main_window().emit(CloseRequested{});
  });
  application->run();
}

TEST_F(WindowStateTest, AMaximizedWindowReturnsToItsPlaceBeforeMaximizing) {
  write_state_file(
      serialize_placements({{"main", {1000, 700, 0, 0, 200, 150, true, true, true, false}}}));
  auto application = build();
  port.after_ready([&] {
    const auto& requests = main_window().requests;
    EXPECT_EQ(std::vector<std::string>(requests.begin() + 2, requests.begin() + 5),
              (std::vector<std::string>{"set_outer_position 200,150", "set_inner_size 1000x700",
                                        "maximize"}));
    main_window().emit(CloseRequested{});
  });
  application->run();
  const PlacementRecord saved = parse_placements(read_state_file())->at("main");
  EXPECT_TRUE(saved.maximized);
  EXPECT_EQ((std::pair{saved.width, saved.height}), (std::pair{1000u, 700u}));
}

TEST_F(WindowStateTest, AnOffScreenPlacementKeepsTheCentredPosition) {
  write_state_file(
      serialize_placements({{"main", {1000, 700, 5000, 5000, 0, 0, false, true, true, true}}}));
  auto application = build();
  port.after_ready([&] {
    const auto& requests = main_window().requests;
    EXPECT_EQ(
        std::count_if(requests.begin(), requests.end(),
                      [](const std::string& r) { return r.starts_with("set_outer_position"); }),
        1);
    EXPECT_TRUE(main_window().fullscreen);
    EXPECT_EQ(main_window().size, (platform::PhysicalSize{1000, 700}));
    main_window().emit(CloseRequested{});
  });
  application->run();
}

TEST_F(WindowStateTest, AFaultyFileStartsAsFirstStartAndIsReplacedAtTheNextSave) {
  write_state_file(R"({"main": [1, 1, 0, 0, 0, 0, false, true, true, false], "main": 1})");
  auto application = build();
  port.after_ready([&] {
    EXPECT_EQ(main_window().requests[1], "show");
    main_window().emit(CloseRequested{});
  });
  application->run();
  EXPECT_EQ(parse_placements(read_state_file())->at("main").width, 1280u);
}

TEST_F(WindowStateTest, OtherLabelsAreWrittenBackUnchanged) {
  const PlacementRecord other{10, 20, 30, 40, 50, 60, false, false, true, false};
  write_state_file(serialize_placements({{"other", other}}));
  auto application = build();
  port.after_ready([&] { main_window().emit(CloseRequested{}); });
  application->run();
  EXPECT_EQ(parse_placements(read_state_file())->at("other"), other);
}

TEST_F(WindowStateTest, AtOneAndAHalfTimesScaleTheSizeIsStoredInPhysicalPixels) {
  port.window_scale = 1.5;
  auto application = build();
  port.after_ready([&] { main_window().emit(CloseRequested{}); });
  application->run();
  const PlacementRecord saved = parse_placements(read_state_file())->at("main");
  EXPECT_EQ((std::pair{saved.width, saved.height}), (std::pair{1920u, 1230u}));
}

TEST_F(WindowStateTest, SessionEndSavesTheOpenWindowsPresentState) {
  auto application = build();
  port.after_ready([&] {
    main_window().position = {70, 80};
    port.end_session();
  });
  application->run();
  EXPECT_EQ(parse_placements(read_state_file())->at("main").x, 70);
}

// A desktop of two monitors side by side, the first with a panel along its
// top: maximized windows there sit below it.
const std::vector<platform::Monitor> panel_and_second_monitor{
    {.position = {0, 0},
     .size = {1920, 1080},
     .work_area = {.position = {0, 40}, .size = {1920, 1040}}},
    {.position = {1920, 0},
     .size = {1920, 1080},
     .work_area = {.position = {1920, 0}, .size = {1920, 1080}}}};

// Where the desktop says nothing of positions (Wayland): the window is never
// moved, and no place of it is recorded; the place an earlier session with
// positions recorded stays in the file for the next such session.
class WithoutPositions : public WindowStateTest {
 protected:
  void SetUp() override {
    WindowStateTest::SetUp();
    port.window_positions = false;
  }
  static bool moves(const testing::FakeWindow& window) {
    return std::ranges::any_of(window.requests, [](const std::string& request) {
      return request.starts_with("set_outer_position");
    });
  }
};

TEST_F(WithoutPositions, AFirstStartRecordsSizeAndStateButNoPlace) {
  auto application = build();
  port.after_ready([&] {
    testing::FakeWindow& window = main_window();
    EXPECT_FALSE(moves(window)) << "the compositor places a new window";
    window.emit(Moved{{26, 23}});
    window.size = {1000, 700};
    window.emit(Resized{{1000, 700}});
    window.maximized = true;
    window.emit(CloseRequested{});
  });
  application->run();
  EXPECT_EQ(parse_placements(read_state_file()),
            (Placements{{"main",
                         {1000, 700, unknown_position, unknown_position, unknown_position,
                          unknown_position, true, true, true, false}}}));
}

TEST_F(WithoutPositions, ARememberedPlaceIsKeptAndTheWindowNeverMoved) {
  struct Case {
    std::string name;
    PlacementRecord remembered;
    bool maximized_at_close;
    PlacementRecord saved;
  };
  for (const Case& c : std::vector<Case>{
           {"a normal window",
            {900, 600, 100, 50, 10, 20, false, true, true, false},
            false,
            {1000, 700, 100, 50, 10, 20, false, true, true, false}},
           {"maximized, then maximized again",
            {900, 600, 0, 40, 300, 200, true, true, true, false},
            true,
            {900, 600, 0, 40, 300, 200, true, true, true, false}},
           // Remembered maximized: its place is where it was before.
           {"maximized, then unmaximized",
            {900, 600, 0, 40, 300, 200, true, true, true, false},
            false,
            {1000, 700, 300, 200, 300, 200, false, true, true, false}},
       }) {
    SCOPED_TRACE(c.name);
    write_state_file(serialize_placements({{"main", c.remembered}}));
    auto application = build();
    port.after_ready([&] {
      testing::FakeWindow& window = main_window();
      EXPECT_FALSE(moves(window));
      EXPECT_EQ(window.maximized, c.remembered.maximized);
      window.maximized = c.maximized_at_close;
      if (!c.maximized_at_close) {
        window.size = {1000, 700};
        window.emit(Resized{{1000, 700}});
      }
      window.emit(CloseRequested{});
    });
    application->run();
    EXPECT_EQ(parse_placements(read_state_file())->at("main"), c.saved);
  }
}

TEST_F(WithoutPositions, ARememberedSizeIsClampedToThePrimaryMonitorsWorkArea) {
  port.monitor_layout = {{.position = {2560, 0},
                          .size = {3840, 2160},
                          .work_area = {.position = {2560, 0}, .size = {3840, 2160}},
                          .scale_factor = 1.0},
                         {.position = {0, 0},
                          .size = {2560, 1600},
                          .work_area = {.position = {0, 32}, .size = {2560, 1568}},
                          .scale_factor = 2.0}};
  write_state_file(
      serialize_placements({{"main", {3000, 1500, 100, 50, 100, 50, false, true, true, false}}}));
  auto application = build();
  port.after_ready([&] {
    EXPECT_EQ(main_window().size, (platform::PhysicalSize{2560, 1500}));
    main_window().emit(CloseRequested{});
  });
  application->run();
}

TEST_F(WithoutPositions, AtScaleTwoTheSizeIsStoredInPhysicalPixels) {
  port.window_scale = 2.0;
  auto application = build();
  port.after_ready([&] { main_window().emit(CloseRequested{}); });
  application->run();
  const PlacementRecord saved = parse_placements(read_state_file())->at("main");
  EXPECT_EQ((std::pair{saved.width, saved.height}), (std::pair{2560u, 1640u}));
}

// A session with positions that follows: it goes back to its own place, or,
// after a file that only sessions without positions wrote, centres.
TEST_F(WithoutPositions, ASessionWithPositionsThenRestoresItsOwnPlace) {
  for (const bool earlier_place : {true, false}) {
    SCOPED_TRACE(earlier_place ? "a place from before" : "no place ever known");
    std::filesystem::remove(state_file());
    if (earlier_place) {
      write_state_file(
          serialize_placements({{"main", {900, 600, 100, 50, 10, 20, false, true, true, false}}}));
    }
    port.window_positions = false;
    {
      auto application = build();
      port.after_ready([&] { main_window().emit(CloseRequested{}); });
      application->run();
    }
    port.window_positions = true;
    auto application = build();
    port.after_ready([&] {
      const auto& requests = main_window().requests;
      EXPECT_EQ(std::ranges::count_if(requests,
                                      [](const std::string& request) {
                                        return request.starts_with("set_outer_position");
                                      }),
                earlier_place ? 2 : 1);
      const platform::PhysicalPosition expected = earlier_place
                                                      ? platform::PhysicalPosition{100, 50}
                                                      : platform::PhysicalPosition{320, 110};
      EXPECT_EQ(main_window().position, expected);
      main_window().emit(CloseRequested{});
    });
    application->run();
  }
}

struct RememberedPlacement {
  std::string name;
  PlacementRecord record;
};

void PrintTo(const RememberedPlacement& placement, std::ostream* out) {
  *out << placement.name;
}

constexpr platform::PhysicalPosition below_the_panel_corner{0, 40};

class RestoreAnswers : public WindowStateTest,
                       public ::testing::WithParamInterface<RememberedPlacement> {};

// The window manager answers a restore's requests after the restore has
// returned; those answers must not overwrite what was remembered, above all
// the place from before maximizing.
TEST_P(RestoreAnswers, AreNotRecorded) {
  port.monitor_layout = panel_and_second_monitor;
  const PlacementRecord& remembered = GetParam().record;
  write_state_file(serialize_placements({{"main", remembered}}));
  auto application = build();
  port.after_ready([&] { main_window().emit(CloseRequested{}); });
  application->run();
  EXPECT_EQ(parse_placements(read_state_file())->at("main"), remembered);
}

INSTANTIATE_TEST_SUITE_P(
    PanelAndTwoMonitors, RestoreAnswers,
    ::testing::Values(RememberedPlacement{"MaximizedUnderThePanel",
                                          {1000, 700, 0, 40, 200, 150, true, true, true, false}},
                      RememberedPlacement{"MaximizedOnTheSecondMonitor",
                                          {1000, 700, 1920, 0, 2100, 200, true, true, true, false}},
                      RememberedPlacement{
                          "OnTheSecondMonitor",
                          {900, 700, 2020, 150, 100, 150, false, true, true, false}}),
    [](const ::testing::TestParamInfo<RememberedPlacement>& info) { return info.param.name; });

TEST_F(WindowStateTest, AfterTheRestoreIsAnsweredTheUsersMovesAreRecorded) {
  port.monitor_layout = panel_and_second_monitor;
  write_state_file(
      serialize_placements({{"main", {1000, 700, 0, 40, 200, 150, true, true, true, false}}}));
  auto application = build();
  port.after_ready([&] {
    testing::FakeWindow& window = main_window();
    // The user takes the window back from maximized.
    window.maximized = false;
    window.position = {200, 150};
    window.size = {1000, 700};
    window.emit(Moved{{200, 150}});
    window.emit(Resized{{1000, 700}});
    window.emit(CloseRequested{});
  });
  application->run();
  EXPECT_EQ(parse_placements(read_state_file())->at("main"),
            (PlacementRecord{1000, 700, 200, 150, 0, 40, false, true, true, false}));
}

// A first start asks the window only to show: what the user does with it
// from then on is recorded, however soon, even before the window manager
// has answered the show.
TEST_F(WindowStateTest, AFirstStartRecordsTheUsersFirstMovesAtOnce) {
  port.monitor_layout = panel_and_second_monitor;
  port.hold_answers = true;
  auto application = build();
  port.after_ready([&] {
    testing::FakeWindow& window = main_window();
    window.position = {100, 150};
    window.size = {900, 700};
    window.emit(Moved{{100, 150}});
    window.emit(Resized{{900, 700}});
    window.maximized = true;
    window.position = below_the_panel_corner;
    window.emit(Moved{below_the_panel_corner});
    window.emit(CloseRequested{});
    window.release_answers();
  });
  application->run();
  const PlacementRecord saved = parse_placements(read_state_file())->at("main");
  EXPECT_EQ((std::tuple{saved.width, saved.height, saved.prev_x, saved.prev_y, saved.maximized}),
            (std::tuple{900u, 700u, 100, 150, true}));
}

TEST_F(WindowStateTest, MinimizedAndMaximizedWindowsKeepTheirNormalPlacement) {
  auto application = build();
  port.after_ready([&] {
    testing::FakeWindow& window = main_window();
    window.emit(Moved{{100, 100}});
    window.maximized = true;
    window.emit(Moved{{0, 0}});
    window.emit(Resized{{1920, 1040}});
    window.minimized = true;
    window.emit(Moved{{-32000, -32000}});
    window.emit(CloseRequested{});
  });
  application->run();
  const PlacementRecord saved = parse_placements(read_state_file())->at("main");
  EXPECT_EQ(saved, (PlacementRecord{1280, 820, 0, 0, 100, 100, true, true, true, false}));
}

// What a window can be, as the port's queries answer when it reports a move.
enum class Shape { normal, maximized, minimized, fullscreen };

// One settled report of the port: the window's state then, and where it is
// (a report tells of a move only when the place changed).
struct Settled {
  Shape shape = Shape::normal;
  platform::PhysicalPosition position;
};

struct MovesCase {
  std::string name;
  std::vector<Settled> reports;
  // What the file holds after the close: x, y, then prev_x, prev_y.
  platform::PhysicalPosition at;
  platform::PhysicalPosition before;
};

void PrintTo(const MovesCase& moves, std::ostream* out) {
  *out << moves.name;
}

class PreviousPosition : public WindowStateTest, public ::testing::WithParamInterface<MovesCase> {};

// prev_x/prev_y keep the last place the window had while neither maximized,
// minimized nor full screen, whatever the window manager reports on its way
// into one of them. The window starts restored at 140,90 below the panel;
// the file's prev_x/prev_y (600,400) are no place it has been since.
TEST_P(PreviousPosition, IsTheLastNormalPlace) {
  port.monitor_layout = panel_and_second_monitor;
  write_state_file(
      serialize_placements({{"main", {900, 700, 140, 90, 600, 400, false, true, true, false}}}));
  auto application = build();
  port.after_ready([&] {
    testing::FakeWindow& window = main_window();
    for (const Settled& report : GetParam().reports) {
      window.maximized = report.shape == Shape::maximized;
      window.minimized = report.shape == Shape::minimized;
      window.fullscreen = report.shape == Shape::fullscreen;
      if (report.position != window.position) {
        window.position = report.position;
        window.emit(Moved{report.position});
      }
    }
    window.emit(CloseRequested{});
  });
  application->run();
  const PlacementRecord saved = parse_placements(read_state_file())->at("main");
  const MovesCase& expected = GetParam();
  EXPECT_EQ((std::pair{saved.x, saved.y}), (std::pair{expected.at.x, expected.at.y}));
  EXPECT_EQ((std::pair{saved.prev_x, saved.prev_y}),
            (std::pair{expected.before.x, expected.before.y}));
}

constexpr platform::PhysicalPosition below_the_panel{0, 40};
// Where openbox reports a window on its way to below the panel.
constexpr platform::PhysicalPosition one_pixel_off{-1, 39};
constexpr platform::PhysicalPosition restored{140, 90};
constexpr platform::PhysicalPosition moved{300, 200};
constexpr platform::PhysicalPosition minimized_far_off{-32000, -32000};

INSTANTIATE_TEST_SUITE_P(
    WindowStateTest, PreviousPosition,
    ::testing::Values(
        MovesCase{"MovedThenMaximized",
                  {{Shape::normal, moved}, {Shape::maximized, below_the_panel}},
                  below_the_panel,
                  moved},
        MovesCase{"MaximizedInTwoSteps",
                  {{Shape::maximized, one_pixel_off}, {Shape::maximized, below_the_panel}},
                  below_the_panel,
                  restored},
        MovesCase{"MaximizedThenItsPlaceCorrected",
                  {{Shape::maximized, below_the_panel}, {Shape::maximized, one_pixel_off}},
                  one_pixel_off,
                  restored},
        // As when the window manager's answers came while the restore ran.
        MovesCase{
            "MaximizedWithoutAMoveReported", {{Shape::maximized, restored}}, restored, restored},
        MovesCase{"MovedThenMinimized",
                  {{Shape::normal, moved}, {Shape::minimized, minimized_far_off}},
                  moved,
                  moved},
        MovesCase{"MovedThenFullScreenInTwoSteps",
                  {{Shape::normal, moved},
                   {Shape::fullscreen, below_the_panel},
                   {Shape::fullscreen, {0, 0}}},
                  {0, 0},
                  moved},
        // A normal window's prev_x/prev_y are where it was before its last move.
        MovesCase{"UnmaximizedThenMoved",
                  {{Shape::maximized, below_the_panel},
                   {Shape::normal, restored},
                   {Shape::normal, moved}},
                  moved,
                  restored},
        MovesCase{"UnmaximizedMovedAndMaximizedAgainInTwoSteps",
                  {{Shape::maximized, below_the_panel},
                   {Shape::normal, restored},
                   {Shape::normal, moved},
                   {Shape::maximized, one_pixel_off},
                   {Shape::maximized, below_the_panel}},
                  below_the_panel,
                  moved},
        MovesCase{"MaximizedInTwoStepsThenMinimized",
                  {{Shape::normal, moved},
                   {Shape::maximized, one_pixel_off},
                   {Shape::maximized, below_the_panel},
                   {Shape::minimized, minimized_far_off}},
                  below_the_panel,
                  moved}),
    [](const ::testing::TestParamInfo<MovesCase>& info) { return info.param.name; });

TEST(CaptureWindow, StopsAtTheFirstFailingQuery) {
  testing::FakePort port;
  testing::FakeWindow window(port, {.label = "w"}, [](const platform::WindowEvent&) {});
  window.failing = {"is_decorated"};
  window.fullscreen = true;
  window.size = {300, 200};
  PlacementRecord record;
  auto captured = capture_window(window, record, state_flag::all);
  ASSERT_FALSE(captured);
  EXPECT_EQ(captured.error(), "is_decorated failed");
  EXPECT_TRUE(record.fullscreen);
  EXPECT_EQ(record.width, 0u);
}

TEST(CaptureWindow, KeepsTheSizeWhenTheWindowReportsNone) {
  testing::FakePort port;
  testing::FakeWindow window(port, {.label = "w"}, [](const platform::WindowEvent&) {});
  window.size = {0, 200};
  PlacementRecord record{.width = 10, .height = 20};
  ASSERT_TRUE(capture_window(window, record, state_flag::size));
  EXPECT_EQ((std::pair{record.width, record.height}), (std::pair{10u, 20u}));
}

}  // namespace
}  // namespace quorvane::integration
