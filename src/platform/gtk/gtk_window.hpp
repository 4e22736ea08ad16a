// A GTK top-level window behind the port's window interface.
#pragma once

#include <gtk/gtk.h>

#include <memory>

#include "platform/port.hpp"

namespace quorvane::platform::gtk {

std::unique_ptr<NativeWindow> create_gtk_window(const WindowAttributes& attributes,
                                                WindowEventSink events);

// Brings the window to the front and gives it the focus, as the user's own
// request.
void present_window(GtkWidget* window);

// The GTK window behind a window this port created.
GtkWidget* window_widget(NativeWindow& window);
// Where that window's events go.
const WindowEventSink& window_events(NativeWindow& window);

}  // namespace quorvane::platform::gtk
