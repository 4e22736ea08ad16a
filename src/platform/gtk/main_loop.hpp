// Running work on the GTK main loop from any thread.
#pragma once

#include <functional>

namespace quorvane::platform::gtk {

// Runs the task on the main loop's thread, after what is already queued.
void post_to_main_loop(std::function<void()> task);

// Runs the main loop until `done` says so: waiting for the engine without
// freezing the window.
void iterate_main_loop_until(const std::function<bool()>& done);

}  // namespace quorvane::platform::gtk
