// Where the engine keeps the profile's cookies: named by the port when it
// makes the profile, and checked by the core before that.
#pragma once

#include <string_view>

namespace quorvane::platform {

// An SQLite database in the profile's data folder, beside site storage;
// SQLite keeps it whole however the program ends.
inline constexpr std::string_view cookie_store_name = "cookies.sqlite";

}  // namespace quorvane::platform
