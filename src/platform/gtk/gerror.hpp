#pragma once

#include <glib.h>

#include <expected>
#include <string>

namespace quorvane::platform::gtk {

// The error's message ("unknown error" for none); frees the error.
inline std::string take_error_message(GError* error) {
  std::string text = error != nullptr ? error->message : "unknown error";
  g_clear_error(&error);
  return text;
}

// The error's message as a failed result; frees the error.
inline std::unexpected<std::string> failure(GError* error) {
  return std::unexpected(take_error_message(error));
}

}  // namespace quorvane::platform::gtk
