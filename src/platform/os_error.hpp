// Operating-system error texts in the program's one format.
#pragma once

#include <string>

namespace quorvane::platform {

// The system's description of errno value `code` followed by " (os error N)".
std::string os_error_text(int code);

}  // namespace quorvane::platform
