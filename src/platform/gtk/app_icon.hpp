// The program's icon, compiled in as a GResource, and window icons made from
// RGBA rows.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <optional>

#include "platform/gtk/gobject_ref.hpp"
#include "platform/port.hpp"

namespace quorvane::platform::gtk {

// The icon drawn for `size` pixels, or the next larger drawing scaled down;
// nothing when it cannot be read. Any thread; needs no display.
std::optional<NativeIcon> load_program_icon(std::uint32_t size);

// A pixbuf holding its own copy of the icon's rows; empty when the icon's
// rows do not fit its size.
GObjectRef<GdkPixbuf> icon_pixbuf(const Icon& icon);

}  // namespace quorvane::platform::gtk
