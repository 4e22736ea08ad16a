// Operating-system error texts in the program's one format.
#pragma once

#include <string>

namespace quorvane::platform {

// The system's description of error `code` followed by " (os error N)":
// an errno value on POSIX, a Win32 error code (GetLastError) on Windows.
std::string os_error_text(int code);

}  // namespace quorvane::platform
