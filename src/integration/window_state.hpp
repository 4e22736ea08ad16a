// Every window reopens where and how the user left it: a table of remembered
// placements, loaded at set-up from ".window-state.json" in the configuration
// directory, applied when a window is created, kept up to date by the
// window's moves, resizes and close requests, and written back at exit.
#pragma once

#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/application.hpp"
#include "platform/port.hpp"

namespace quorvane::integration {

// Which parts of a window's state are captured and applied.
using StateFlags = std::uint32_t;
namespace state_flag {
inline constexpr StateFlags size = 1;
inline constexpr StateFlags position = 2;
inline constexpr StateFlags maximized = 4;
inline constexpr StateFlags visible = 8;
inline constexpr StateFlags decorations = 16;
inline constexpr StateFlags fullscreen = 32;
inline constexpr StateFlags all = 63;
}  // namespace state_flag

inline constexpr std::string_view state_file_name = ".window-state.json";

// One window's placement, in physical pixels.
struct PlacementRecord {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  // Where the window last was while neither maximized, minimized nor full
  // screen, for a window that is one of those: where a maximized window goes
  // back to. For a window in none of them, where it was before its last move.
  std::int32_t prev_x = 0;
  std::int32_t prev_y = 0;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;
  friend bool operator==(const PlacementRecord&, const PlacementRecord&) = default;
};

// A record equal to the default counts as nothing remembered.
inline constexpr PlacementRecord default_record{};

// The place of a window whose desktop never said where it was (Wayland):
// a rectangle there lies on no monitor, so a restore that can place
// windows, in this version or an earlier one, leaves it where the desktop
// puts new windows.
inline constexpr std::int32_t unknown_position = std::numeric_limits<std::int32_t>::min();

using Placements = std::map<std::string, PlacementRecord, std::less<>>;

// The file's content: one object of records by window label. Strict: every
// member present once, numbers whole and in range; any fault rejects all.
std::expected<Placements, std::string> parse_placements(std::string_view text);
// Pretty-printed with two-space indentation, members in record order.
std::string serialize_placements(const Placements& placements);

// The table, and the restores whose window-manager answers are still due.
// A restore lasts until the window manager has answered its requests: the
// moves and resizes reported meanwhile are the restore's own and are not
// recorded.
class PlacementTable {
 public:
  explicit PlacementTable(Placements loaded = {}) : placements_(std::move(loaded)) {}

  // Event-loop thread. Applies the remembered placement of the window, or
  // remembers its present one; shows and focuses it when the flags say so.
  app::HookResult restore(app::Window& window, const std::vector<platform::Monitor>& monitors,
                          StateFlags flags);
  // Inserts the default record when the label has none.
  void ensure_record(std::string_view label);
  // Event-loop thread. Follows one window event of the window with these
  // flags.
  void on_window_event(app::Window& window, const platform::WindowEvent& event, StateFlags flags);
  // Captures the open windows, then writes the whole table to the file in
  // the configuration directory.
  app::HookResult save(app::Application& application, std::string_view file_name, StateFlags flags);

  Placements snapshot() const;

 private:
  app::HookResult apply_or_remember(app::Window& window,
                                    const std::vector<platform::Monitor>& monitors,
                                    StateFlags flags);
  // Captures the window into its record; one maximized, minimized or full
  // screen keeps its last normal position as prev_x/prev_y.
  app::HookResult capture(const platform::NativeWindow& window, std::string_view label,
                          PlacementRecord& record, StateFlags flags) const;
  void remember_normal_position(std::string_view label, platform::PhysicalPosition position);
  // prev_x/prev_y = the last normal position, when there is one.
  void keep_normal_position(std::string_view label, PlacementRecord& record) const;

  // The event loop's: restores, window events, page commands and saves all
  // run on its thread.
  Placements placements_;
  // Restores not yet answered, counted by window label. Only the event-loop
  // thread touches it; the port's answer callbacks hold it weakly.
  std::shared_ptr<std::map<std::string, int, std::less<>>> restoring_ =
      std::make_shared<std::map<std::string, int, std::less<>>>();
  // Where each window last was while neither maximized, minimized nor full
  // screen, outside restores: a window manager may report several moves
  // while it maximizes a window, and none of them is a place to go back to.
  std::map<std::string, platform::PhysicalPosition, std::less<>> normal_positions_;
};

// Fills the record from the window's present state, for the parts the flags
// name; stops at the first failing query. A window without a position keeps
// the record's: a place it had where positions are known.
app::HookResult capture_window(const platform::NativeWindow& window, PlacementRecord& record,
                               StateFlags flags);

// The size, no larger than the primary monitor's work area.
platform::PhysicalSize size_within_work_area(platform::PhysicalSize size,
                                             const std::vector<platform::Monitor>& monitors);

// Whether any corner of the record's rectangle lies on a monitor (left and
// top edges inclusive, right and bottom exclusive).
bool rectangle_on_a_monitor(const PlacementRecord& record,
                            const std::vector<platform::Monitor>& monitors);

// The table from the file in the configuration directory; empty when the
// directory, the file or its content is missing or faulty.
Placements load_placements(std::string_view identifier, std::string_view file_name);

struct WindowStateOptions {
  StateFlags flags = state_flag::all;
  std::string file_name = std::string(state_file_name);
};

// What the feature keeps in the application's managed state.
struct WindowState {
  std::shared_ptr<PlacementTable> table;
  WindowStateOptions options;
};

app::Feature window_state_feature(const WindowStateOptions& options = {});

}  // namespace quorvane::integration
