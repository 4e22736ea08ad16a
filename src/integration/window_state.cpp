/*
 * Remembers the place, size and state of windows and puts them back at the next start. At set-up a
 * JSON file is parsed into a table of records by window label; a new window gets an event handler
 * and is then restored from its record, or has its present placement recorded if there is none.
 * From then on moves, resizes and close requests update the record in memory, except moves and
 * resizes reported while a restore's requests are still unanswered. The file is written at exit
 * and by the save command, after the open windows have been read once more.
 */
#include "integration/window_state.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "app/app_directories.hpp"
#include "app/window_placement.hpp"
#include "bridge/command_arguments.hpp"
#include "platform/files.hpp"
#include "platform/path_text.hpp"

namespace quorvane::integration {
namespace {

namespace event = platform::window_event;

// The order is part of the format: a record given as an array is read by these positions, and
// parse_record fetches its values by the same indices.
constexpr std::array<const char*, 10> member_names{"width",     "height",    "x",         "y",
                                                   "prev_x",    "prev_y",    "maximized", "visible",
                                                   "decorated", "fullscreen"};

// Compares in 64 bits before narrowing, so a number too large is refused instead of wrapping:
// 4294967296 as a width would otherwise become 0. Floating-point values fall through to the fault,
// even 800.0.
template <class Number>
std::expected<Number, std::string> whole_number(const nlohmann::json& value, const char* name) {
  const auto fault = [name] {
    return std::unexpected(std::string("\"") + name + "\" is not a whole number in range");
  };
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<Number>::max())) return fault();
    return static_cast<Number>(number);
  }
  // The branch above has taken what the parser read without a minus sign, so negative numbers
  // arrive here: -1 is refused for a width, whose minimum is 0, and accepted for an x.
  if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    if (number < static_cast<std::int64_t>(std::numeric_limits<Number>::min()) ||
        number > static_cast<std::int64_t>(std::numeric_limits<Number>::max())) {
      return fault();
    }
    return static_cast<Number>(number);
  }
  return fault();
}

std::expected<bool, std::string> truth_value(const nlohmann::json& value, const char* name) {
  if (!value.is_boolean()) return std::unexpected(std::string("\"") + name + "\" is not a boolean");
  return value.get<bool>();
}

// The ten values in record order, from an object or an array.
std::expected<std::array<const nlohmann::json*, 10>, std::string> record_values(
    const nlohmann::json& value) {
  // The pointers refer into `value`, which has to outlive the result.
  std::array<const nlohmann::json*, 10> values{};
  if (value.is_array()) {
    if (value.size() != values.size()) return std::unexpected("a record array needs ten values");
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = &value[i];
    return values;
  }
  if (!value.is_object()) return std::unexpected("a record is neither an object nor an array");
  // Members of other names are passed over; a missing one of the ten fails the record.
  for (std::size_t i = 0; i < values.size(); ++i) {
    const auto found = value.find(member_names[i]);
    if (found == value.end()) {
      return std::unexpected(std::string("missing field \"") + member_names[i] + "\"");
    }
    values[i] = &*found;
  }
  return values;
}

std::expected<PlacementRecord, std::string> parse_record(const nlohmann::json& value) {
  auto values = record_values(value);
  if (!values) return std::unexpected(values.error());
  const auto& v = *values;
  PlacementRecord record;
  std::string fault;
  // Keeps the first fault in record order; later values are still parsed but cannot replace its
  // text.
  const auto take = [&fault](auto parsed, auto& field) {
    if (!parsed) {
      if (fault.empty()) fault = parsed.error();
    } else {
      field = *parsed;
    }
  };
  take(whole_number<std::uint32_t>(*v[0], member_names[0]), record.width);
  take(whole_number<std::uint32_t>(*v[1], member_names[1]), record.height);
  take(whole_number<std::int32_t>(*v[2], member_names[2]), record.x);
  take(whole_number<std::int32_t>(*v[3], member_names[3]), record.y);
  take(whole_number<std::int32_t>(*v[4], member_names[4]), record.prev_x);
  take(whole_number<std::int32_t>(*v[5], member_names[5]), record.prev_y);
  take(truth_value(*v[6], member_names[6]), record.maximized);
  take(truth_value(*v[7], member_names[7]), record.visible);
  take(truth_value(*v[8], member_names[8]), record.decorated);
  take(truth_value(*v[9], member_names[9]), record.fullscreen);
  if (!fault.empty()) return std::unexpected(fault);
  return record;
}

bool is_minimized(const platform::NativeWindow& window) {
  return window.is_minimized().value_or(false);
}

bool is_maximized(const platform::NativeWindow& window) {
  return window.is_maximized().value_or(false);
}

bool is_fullscreen(const platform::NativeWindow& window) {
  return window.is_fullscreen().value_or(false);
}

// Neither maximized, minimized nor full screen; a failed query counts as no.
bool is_normal(const platform::NativeWindow& window) {
  return !is_maximized(window) && !is_minimized(window) && !is_fullscreen(window);
}

}  // namespace

// All or nothing: one faulty record refuses the whole text, with the window's label put before the
// reason. An empty object is valid and means no placements.
std::expected<Placements, std::string> parse_placements(std::string_view text) {
  // The reader would keep the last of two equal names; a repeated member
  // makes the file faulty instead.
  std::vector<std::set<std::string>> names_by_depth;
  bool repeated = false;
  const nlohmann::json::parser_callback_t watch_names = [&](int, nlohmann::json::parse_event_t what,
                                                            nlohmann::json& parsed) {
    using Event = nlohmann::json::parse_event_t;
    // One set of names per open object, innermost last, so that "width" may stand in every record
    // while "width" twice within one record is caught.
    if (what == Event::object_start) names_by_depth.emplace_back();
    if (what == Event::object_end && !names_by_depth.empty()) names_by_depth.pop_back();
    if (what == Event::key && !names_by_depth.empty() &&
        !names_by_depth.back().insert(parsed.get<std::string>()).second) {
      repeated = true;
    }
    return true;
  };
  // With false as the last argument, bad JSON comes back as a discarded value instead of an
  // exception; empty text ends up there too.
  const nlohmann::json document = nlohmann::json::parse(text, watch_names, false);
  if (document.is_discarded()) return std::unexpected("not valid JSON");
  if (repeated) return std::unexpected("a member is given twice");
  if (!document.is_object()) return std::unexpected("not an object of records");
  Placements placements;
  for (const auto& [label, value] : document.items()) {
    auto record = parse_record(value);
    if (!record) return std::unexpected("\"" + label + "\": " + record.error());
    placements.emplace(label, *record);
  }
  return placements;
}

std::string serialize_placements(const Placements& placements) {
  // The ordered kind keeps members as inserted, so records are written in the field order below
  // rather than sorted by name.
  nlohmann::ordered_json document = nlohmann::ordered_json::object();
  for (const auto& [label, record] : placements) {
    document[label] = {{"width", record.width},
                       {"height", record.height},
                       {"x", record.x},
                       {"y", record.y},
                       {"prev_x", record.prev_x},
                       {"prev_y", record.prev_y},
                       {"maximized", record.maximized},
                       {"visible", record.visible},
                       {"decorated", record.decorated},
                       {"fullscreen", record.fullscreen}};
  }
  return document.dump(2);
}

// One corner on one monitor is enough. With a single 1920 by 1080 monitor at 0, 0, an 800 by 600
// window at 1800, 900 passes by its top left corner; one at 2000, 100 lies wholly to the right and
// fails. Without monitors the answer is false.
bool rectangle_on_a_monitor(const PlacementRecord& record,
                            const std::vector<platform::Monitor>& monitors) {
  // Widened to 64 bits because x plus width can pass the 32-bit range.
  const std::int64_t left = record.x;
  const std::int64_t top = record.y;
  const std::int64_t right = left + record.width;
  const std::int64_t bottom = top + record.height;
  const std::array<std::pair<std::int64_t, std::int64_t>, 4> corners{
      {{left, top}, {right, top}, {left, bottom}, {right, bottom}}};
  for (const auto& monitor : monitors) {
    const std::int64_t monitor_left = monitor.position.x;
    const std::int64_t monitor_top = monitor.position.y;
    for (const auto& [x, y] : corners) {
      if (x >= monitor_left && x < monitor_left + monitor.size.width && y >= monitor_top &&
          y < monitor_top + monitor.size.height) {
        return true;
      }
    }
  }
  return false;
}

// Reads from the window just the parts `flags` names and leaves the other fields as they were. A
// failed query returns at once, and fields set before it stay set, so the record may be updated in
// part.
app::HookResult capture_window(const platform::NativeWindow& window, PlacementRecord& record,
                               StateFlags flags) {
  using namespace state_flag;
  // Taken before the field is overwritten below; the position step needs to know that the window
  // has left the maximized state.
  const bool was_maximized = record.maximized;
  bool maximized = false;
  bool minimized = false;
  // Size and position need this answer even when the maximized flag is off, since they are read
  // only from a window that is neither maximized nor minimized. The flag is written with its
  // namespace because the local variable of the same name hides it.
  if (flags & (size | position | state_flag::maximized)) {
    auto answer = window.is_maximized();
    if (!answer) return std::unexpected(answer.error());
    maximized = *answer;
  }
  if (flags & (size | position)) {
    auto answer = window.is_minimized();
    if (!answer) return std::unexpected(answer.error());
    minimized = *answer;
  }
  if (flags & state_flag::maximized) record.maximized = maximized;
  const auto read_flag = [&](StateFlags flag, auto query, bool& field) -> app::HookResult {
    if (!(flags & flag)) return {};
    auto answer = (window.*query)();
    if (!answer) return std::unexpected(answer.error());
    field = *answer;
    return {};
  };
  if (auto read = read_flag(fullscreen, &platform::NativeWindow::is_fullscreen, record.fullscreen);
      !read) {
    return read;
  }
  if (auto read = read_flag(decorations, &platform::NativeWindow::is_decorated, record.decorated);
      !read) {
    return read;
  }
  if (auto read = read_flag(visible, &platform::NativeWindow::is_visible, record.visible); !read) {
    return read;
  }
  const bool normal = !maximized && !minimized;
  if ((flags & size) && normal) {
    auto inner = window.inner_size();
    if (!inner) return std::unexpected(inner.error());
    // A zero width or height is no size to restore; the earlier one stays.
    if (inner->width != 0 && inner->height != 0) {
      record.width = inner->width;
      record.height = inner->height;
    }
  }
  if ((flags & position) && normal) {
    if (window.positions_known()) {
      auto outer = window.outer_position();
      if (!outer) return std::unexpected(outer.error());
      record.x = outer->x;
      record.y = outer->y;
    } else if (was_maximized && !maximized) {
      // No place of its own to record: the window keeps the one it was
      // remembered at. Unmaximized, that is where it was before maximizing.
      record.x = record.prev_x;
      record.y = record.prev_y;
    }
  }
  return {};
}

// Limits width and height separately: 2560 by 900 on a work area of 1920 by 1040 becomes 1920 by
// 900. With no primary monitor the size passes unchanged.
platform::PhysicalSize size_within_work_area(platform::PhysicalSize size,
                                             const std::vector<platform::Monitor>& monitors) {
  const auto monitor = app::primary_monitor(monitors);
  if (!monitor) return size;
  return {std::min(size.width, monitor->work_area.size.width),
          std::min(size.height, monitor->work_area.size.height)};
}

app::HookResult PlacementTable::restore(app::Window& window,
                                        const std::vector<platform::Monitor>& monitors,
                                        StateFlags flags) {
  // Without a remembered placement nothing is asked of the window but to
  // show: its moves and resizes from then on are the user's or the desktop's
  // own placing of it, and are recorded.
  const auto found = placements_.find(window.label());
  if (found == placements_.end() || found->second == default_record) {
    return apply_or_remember(window, monitors, flags);
  }
  // Counted before anything is asked, so that on_window_event ignores reports arriving during the
  // restore. It is a count because a second restore of the same window can start before the first
  // is answered; recording then resumes when the later answer takes it from 1 to 0.
  ++(*restoring_)[window.label()];
  auto result = apply_or_remember(window, monitors, flags);
  // Whatever the restore got to ask for, its answers are still to come.
  window.native().after_requests_answered(
      [restoring = std::weak_ptr(restoring_), label = window.label()] {
        // The answers may come after the table is gone, so the callback holds the counts weakly.
        const auto counts = restoring.lock();
        if (!counts) return;
        // Erased at 0 because on_window_event tests whether the label is present, not what its
        // count is.
        if (auto found = counts->find(label); found != counts->end() && --found->second == 0) {
          counts->erase(found);
        }
      });
  return result;
}

// Applies the remembered record step by step or, where there is none, records how the window
// stands now. The order matters: the normal place and size are set before maximizing, and showing
// comes last, so that the window's placement has been asked for by then. The first step to fail
// ends the call and skips the rest.
app::HookResult PlacementTable::apply_or_remember(app::Window& window,
                                                  const std::vector<platform::Monitor>& monitors,
                                                  StateFlags flags) {
  using namespace state_flag;
  platform::NativeWindow& native = window.native();
  const auto found = placements_.find(window.label());
  bool show = true;
  if (found != placements_.end() && found->second != default_record) {
    const PlacementRecord& record = found->second;
    const auto apply = [](platform::VoidResult result) -> app::HookResult { return result; };
    if (flags & decorations) {
      if (auto done = apply(native.set_decorations(record.decorated)); !done) return done;
    }
    // Without positions the desktop places the window: it is never moved,
    // and no place of it is known.
    const bool placed = (flags & position) && native.positions_known();
    // The test uses x and y even for a maximized record, where they are its maximized place; the
    // target is then the place to return to. With x, y at 0, 0 and prev at 200, 150 the window is
    // moved to 200, 150 and, given the maximized flag, maximized from there.
    if (placed && rectangle_on_a_monitor(record, monitors)) {
      const platform::PhysicalPosition target =
          record.maximized ? platform::PhysicalPosition{record.prev_x, record.prev_y}
                           : platform::PhysicalPosition{record.x, record.y};
      if (auto done = apply(native.set_outer_position(target)); !done) return done;
      // Where the window is before the restore maximizes it, or before the
      // user does while the restore's answers are still due.
      remember_normal_position(window.label(), target);
    } else if (placed && is_normal(native)) {
      // The remembered place is on no monitor, so the window stays where it opened, and that
      // becomes the place to go back to.
      if (auto present = native.outer_position()) {
        remember_normal_position(window.label(), *present);
      }
    }
    if (flags & size) {
      // Where the desktop places the window, the size it was remembered at
      // may be that of a larger monitor than the one it opens on.
      const platform::PhysicalSize remembered{record.width, record.height};
      const platform::PhysicalSize target =
          native.positions_known() ? remembered : size_within_work_area(remembered, monitors);
      if (auto done = apply(native.set_inner_size(target)); !done) return done;
    }
    // Works one way only: a record that is not maximized leaves the window as it is, whereas full
    // screen below is set to the recorded value either way.
    if ((flags & maximized) && record.maximized) {
      if (auto done = apply(native.maximize()); !done) return done;
    }
    if (flags & fullscreen) {
      if (auto done = apply(native.set_fullscreen(record.fullscreen)); !done) return done;
    }
    show = record.visible;
  } else {
    PlacementRecord present;
    // Captured into a local record, so a failure leaves the table as it was.
    if (auto captured = capture_window(native, present, flags); !captured) return captured;
    if ((flags & position) && !native.positions_known()) {
      present.x = present.y = present.prev_x = present.prev_y = unknown_position;
    } else if ((flags & position) && is_normal(native)) {
      remember_normal_position(window.label(), {present.x, present.y});
    }
    // Also replaces a default record left by ensure_record, which counts as nothing remembered.
    placements_.insert_or_assign(window.label(), present);
  }
  // Without the visible flag the window is neither shown nor focused, whatever the record says.
  if ((flags & visible) && show) {
    if (auto shown = native.show(); !shown) return std::unexpected(shown.error());
    if (auto focused = native.set_focus(); !focused) return std::unexpected(focused.error());
  }
  return {};
}

// Needed because on_window_event updates existing records but creates none. A record already there
// is left alone.
void PlacementTable::ensure_record(std::string_view label) {
  placements_.try_emplace(std::string(label), default_record);
}

// Notes the place a window returns to once it is no longer maximized. It is kept apart from the
// record because the moves of a maximized window overwrite x and y there.
void PlacementTable::remember_normal_position(std::string_view label,
                                              platform::PhysicalPosition position) {
  normal_positions_.insert_or_assign(std::string(label), position);
}

// With no normal place noted for the label, prev_x and prev_y stay as they are.
void PlacementTable::keep_normal_position(std::string_view label, PlacementRecord& record) const {
  if (auto found = normal_positions_.find(label); found != normal_positions_.end()) {
    record.prev_x = found->second.x;
    record.prev_y = found->second.y;
  }
}

// Adds to capture_window what a look at the window now cannot tell: where it was before it was
// maximized. The callers pass the table's own entry, so changes land there directly.
app::HookResult PlacementTable::capture(const platform::NativeWindow& window,
                                        std::string_view label, PlacementRecord& record,
                                        StateFlags flags) const {
  if (auto captured = capture_window(window, record, flags); !captured) return captured;
  // Maximized (or minimized) without a move reported since, or with its
  // moves reported while a restore ran: prev_x/prev_y may still be older.
  if ((flags & state_flag::position) && !is_normal(window)) keep_normal_position(label, record);
  return {};
}

void PlacementTable::on_window_event(app::Window& window, const platform::WindowEvent& event,
                                     StateFlags flags) {
  const platform::NativeWindow& native = window.native();
  if (const auto* moved = std::get_if<event::Moved>(&event)) {
    // Moves are ignored while a restore is being answered, since they may echo its own requests,
    // and while the window is minimized, since that is no place to come back to.
    if (!(flags & state_flag::position) || !native.positions_known() ||
        restoring_->contains(window.label()) || is_minimized(native)) {
      return;
    }
    const auto found = placements_.find(window.label());
    if (found == placements_.end()) return;
    PlacementRecord& record = found->second;
    // The port reports where the window settled, and its state is the one it
    // settled in. Every move of a maximized or full-screen window belongs to
    // that state, however many steps the window manager reports on the way
    // (openbox under a panel reports the window's corner one pixel off,
    // then in place): none of them is a place to go back to.
    if (is_maximized(native) || is_fullscreen(native)) {
      // Example: a window at 200, 150 is maximized and reports 0, 1, then 0, 0. Both times prev
      // becomes 200, 150; copying x and y as below would leave it at 0, 1 after the second report.
      keep_normal_position(window.label(), record);
    } else {
      // Copied before x and y take the new place: a move from 100, 100 to 200, 150 leaves prev at
      // 100, 100 and notes 200, 150 as the normal place.
      record.prev_x = record.x;
      record.prev_y = record.y;
      remember_normal_position(window.label(), moved->position);
    }
    record.x = moved->position.x;
    record.y = moved->position.y;
  } else if (const auto* resized = std::get_if<event::Resized>(&event)) {
    // Resizes of a maximized window are left out, so width and height keep the size from before it
    // was maximized.
    if (!(flags & state_flag::size) || restoring_->contains(window.label()) ||
        is_minimized(native) || is_maximized(native)) {
      return;
    }
    if (auto found = placements_.find(window.label()); found != placements_.end()) {
      found->second.width = resized->size.width;
      found->second.height = resized->size.height;
    }
  } else if (std::holds_alternative<event::CloseRequested>(event)) {
    // The last chance to read a window that goes on to close: save skips destroyed windows and
    // writes their records as they stand.
    if (auto found = placements_.find(window.label()); found != placements_.end()) {
      // A failed capture keeps what was remembered.
      static_cast<void>(capture(native, window.label(), found->second, flags));
    }
  }
}

// Refreshes the records of open windows, then writes the whole table, including records of windows
// that are not open. `flags` limits what is refreshed, not what is written. A failed capture
// returns before the file is touched, so the previous file stays.
app::HookResult PlacementTable::save(app::Application& application, std::string_view file_name,
                                     StateFlags flags) {
  auto folder = app::config_directory(application.description().configuration.identifier);
  if (!folder) return std::unexpected(folder.error());
  for (auto& [label, record] : placements_) {
    auto open = application.window(label);
    if (!open || open->destroyed()) continue;
    if (auto captured = capture(open->native(), label, record, flags); !captured) return captured;
  }
  // The folder may not exist on a first run and has to be there before the file is written.
  if (auto made = platform::create_private_directories(*folder); !made) return made;
  // Through a temporary file, so that a crash mid-write cannot leave a torn
  // file that would lose the user's placements at the next start.
  return platform::replace_file(*folder / platform::path_from_utf8(file_name),
                                serialize_placements(placements_));
}

Placements PlacementTable::snapshot() const {
  return placements_;
}

// Any failure, from a folder that cannot be determined to a faulty file, gives an empty table, so
// windows open as if never seen. The next successful save then replaces a faulty file.
Placements load_placements(std::string_view identifier, std::string_view file_name) {
  auto folder = app::config_directory(identifier);
  if (!folder) return {};
  std::ifstream file(*folder / platform::path_from_utf8(file_name), std::ios::binary);
  if (!file) return {};
  std::ostringstream content;
  content << file.rdbuf();
  return parse_placements(content.str()).value_or(Placements{});
}

namespace {

void refuse(app::CommandInvocation& call, std::string text) {
  call.answer(std::unexpected(nlohmann::json(std::move(text))));
}

// The flags a page asks for: absent or null means the registered ones.
std::expected<StateFlags, std::string> requested_flags(const bridge::CommandArguments& arguments,
                                                       StateFlags registered) {
  // Two layers: the outer one fails on an unacceptable argument, the inner one is empty when none
  // was given. An explicit 0 is not the same as absent: saving with it writes the records without
  // querying the windows.
  auto flags = arguments.optional_number("flags");
  if (!flags) return std::unexpected(flags.error().get<std::string>());
  if (!*flags) return registered;
  // Checked before the cast, which could cut a larger number down to flags that look valid.
  if (**flags > state_flag::all)
    return std::unexpected("Invalid state flags bits: " + std::to_string(**flags));
  return static_cast<StateFlags>(**flags);
}

// Windows live on the event-loop thread, so the commands do their work there.
void save_window_state(app::Application& application, app::CommandInvocation call) {
  const WindowState* state = application.state<WindowState>();
  auto flags = requested_flags(bridge::CommandArguments(call), state->options.flags);
  if (!flags) return refuse(call, flags.error());
  // The call moves into the task and is answered from there, so nothing after this statement may
  // use it.
  application.run_on_event_loop(
      [&application, call = std::move(call), flags = *flags, state]() mutable {
        auto saved = state->table->save(application, state->options.file_name, flags);
        saved ? call.answer(nlohmann::json()) : refuse(call, saved.error());
      });
}

void restore_state(app::Application& application, app::CommandInvocation call) {
  const WindowState* state = application.state<WindowState>();
  const bridge::CommandArguments arguments(call);
  auto label = arguments.text("label");
  if (!label) return call.answer(std::unexpected(label.error()));
  auto flags = requested_flags(arguments, state->options.flags);
  if (!flags) return refuse(call, flags.error());
  application.run_on_event_loop(
      [&application, call = std::move(call), label = *label, flags = *flags, state]() mutable {
        // Looked up inside the task, since the window may close between the call and its turn on
        // the loop.
        auto window = application.window(label);
        if (!window || window->destroyed())
          return refuse(call, "Couldn't find window with label: " + label);
        // Works from the table in memory, not from the file, so moves recorded since the last save
        // count.
        auto restored = state->table->restore(*window, application.monitors(), flags);
        restored ? call.answer(nlohmann::json()) : refuse(call, restored.error());
      });
}

}  // namespace

// The hooks build on each other: set-up loads the table that window_created attaches to windows,
// and exit writes it.
app::Feature window_state_feature(const WindowStateOptions& options) {
  app::Feature feature{.name = "window-state"};
  feature.commands.emplace("save_window_state", save_window_state);
  feature.commands.emplace("restore_state", restore_state);
  feature.commands.emplace("filename", [file_name = options.file_name](
                                           app::Application&, const app::CommandInvocation& call) {
    call.answer(nlohmann::json(file_name));
  });
  feature.hooks.setup = [options](app::Application& application) -> app::HookResult {
    const std::string& identifier = application.description().configuration.identifier;
    // The table is shared because the windows' event handlers hold it too, and each keeps it alive
    // for as long as the handler exists.
    application.manage(WindowState{
        .table = std::make_shared<PlacementTable>(load_placements(identifier, options.file_name)),
        .options = options});
    return {};
  };
  feature.hooks.window_created = [](app::Application& application, app::Window& window) {
    const WindowState* state = application.state<WindowState>();
    if (state == nullptr) return;
    // In place before the restore, so that no report of the window's can
    // pass by the table unseen.
    window.add_event_handler([table = state->table, flags = state->options.flags](
                                 app::Window& target, const platform::WindowEvent& event) {
      table->on_window_event(target, event, flags);
    });
    // Best effort: the window stays as far as the restore got.
    static_cast<void>(state->table->restore(window, application.monitors(), state->options.flags));
    // Comes after the restore, because a failed one may have stored nothing; without a record the
    // window's later moves and resizes would be dropped.
    state->table->ensure_record(window.label());
  };
  feature.hooks.exit = [](app::Application& application) {
    const WindowState* state = application.state<WindowState>();
    if (state == nullptr) return;
    // The result is discarded: a failed save does not stop the exit.
    static_cast<void>(
        state->table->save(application, state->options.file_name, state->options.flags));
  };
  return feature;
}

}  // namespace quorvane::integration
