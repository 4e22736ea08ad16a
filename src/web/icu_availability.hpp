#pragma once

// Whether ICU can be called. The Linux build links Debian's ICU, so it is always there; the
// Windows build uses the system's icu.dll (Windows 10 version 1903 and later), loaded when
// first needed, and a Windows without it has none. Code that reaches an ICU function without a
// UErrorCode to fail through (case folding, character properties, code point sets) asks first,
// and the hosts and URL patterns that need ICU fail with kIcuUnavailable instead.

#include <string_view>

namespace quorvane::web {

inline constexpr std::string_view kIcuUnavailable = "ICU (icu.dll) is not available on this system";

// Asked of ICU itself once (u_init, which fails where ICU cannot be loaded), then remembered.
bool icu_available();

}  // namespace quorvane::web
