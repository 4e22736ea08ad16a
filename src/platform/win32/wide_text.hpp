// Text between the program's UTF-8 and the UTF-16 that Windows' wide
// functions take and give.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvane::platform {

// Invalid sequences become U+FFFD in either direction.
std::wstring wide_from_utf8(std::string_view text);
std::string utf8_from_wide(std::wstring_view text);

// Nothing when the text is not valid UTF-16 (a lone surrogate).
std::optional<std::string> exact_utf8_from_wide(std::wstring_view text);

}  // namespace quorvane::platform
