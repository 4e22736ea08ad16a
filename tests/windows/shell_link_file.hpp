// The property store a shell link (.lnk) file carries in its extra data, as
// Windows' shell writes it: read by the installer tests, written by the stand-in
// link object that Wine's keeps no properties for.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quorvane {

// System.AppUserModel.ID.
inline constexpr GUID app_user_model_format = {
    0x9F4C2855, 0x9F79, 0x4B39, {0xA8, 0xD0, 0xE1, 0xD4, 0x2D, 0xE1, 0xD5, 0xF3}};
inline constexpr std::uint32_t app_user_model_id_property = 5;

struct StringProperty {
  GUID format;
  std::uint32_t id;
  std::wstring value;
};

// The text property (VT_LPWSTR) of the link's property store block, if the
// link is well formed and has one.
std::optional<std::wstring> link_string_property(std::span<const std::uint8_t> link,
                                                 const GUID& format, std::uint32_t id);

// The link with a property store block of these properties added to its
// extra data; nothing when the link is not well formed.
std::optional<std::vector<std::uint8_t>> link_with_properties(
    std::span<const std::uint8_t> link, const std::vector<StringProperty>& properties);

}  // namespace quorvane
