/*
 * Chooses which desktop request a target becomes and puts paths in the form those requests take.
 * The choice runs in a fixed order and the first match ends it: a named program, an existing
 * folder, a URL, and last a path made absolute. Verbatim paths are shortened when their length and
 * each component also work as an ordinary Windows path; otherwise they pass through unchanged.
 * Failures travel back as text in the result, whether they come from the path checks here or from
 * the port.
 */
#include "integration/external_opener.hpp"

#include <algorithm>
#include <array>
#include <system_error>

#include "platform/file_links.hpp"
#include "platform/files.hpp"
#include "platform/path_text.hpp"
#include "web/ascii.hpp"
#include "web/url.hpp"

namespace quorvane::integration {
namespace {

// Both limits count UTF-16 units, as Windows does, not bytes: "é" is two bytes of UTF-8 but one
// unit.
constexpr std::size_t max_name_units = 255;
constexpr std::size_t max_path_units = 260;

// The target as the desktop sees it: up to an embedded NUL, as a C string.
std::string_view up_to_nul(std::string_view text) {
  return text.substr(0, text.find('\0'));
}

// is_directory follows links, so a link to a folder needs the second test to be told apart. With
// the error code a missing or unreadable path gives false instead of throwing.
bool is_directory_not_link(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_directory(path, error) && !platform::is_link(path);
}

// On Windows "C:\..." or "C:/...", which a URL parser reads as the scheme "c".
bool is_drive_path(std::string_view target) {
  if constexpr (std::filesystem::path::preferred_separator != '\\') return false;
  return target.size() >= 3 && web::is_ascii_alpha(target[0]) && target[1] == ':' &&
         (target[2] == '\\' || target[2] == '/');
}

// UTF-16 length of valid UTF-8, or nothing when it is not valid UTF-8.
std::optional<std::size_t> utf16_length(std::string_view text) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte's high bits give the sequence length. A stray continuation byte (0x80 to 0xBF)
    // or a byte from 0xF8 up gives 0 and is refused.
    const std::size_t length = lead < 0x80         ? 1
                               : lead >> 5 == 0x6  ? 2
                               : lead >> 4 == 0xE  ? 3
                               : lead >> 3 == 0x1E ? 4
                                                   : 0;
    if (length == 0 || i + length > text.size()) return std::nullopt;
    // The mask keeps the lead byte's payload bits: 0x1F for length 2, 0x0F for 3, 0x07 for 4. For
    // E2 82 AC the code goes 0x2, 0x82, 0x20AC, which counts as one unit.
    char32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      code = code << 6 | (next & 0x3F);
    }
    // A longer sequence than the code needs is not valid UTF-8: C0 AF would decode to 0x2F, a "/",
    // but is refused as below 0x80.
    const bool overlong = (length == 2 && code < 0x80) || (length == 3 && code < 0x800) ||
                          (length == 4 && code < 0x10000);
    if (overlong || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return std::nullopt;
    // Codes from 0x10000 up take a surrogate pair in UTF-16.
    units += code >= 0x10000 ? 2 : 1;
    i += length;
  }
  return units;
}

bool is_reserved_device_name(std::string_view name) {
  static constexpr std::array<std::string_view, 22> reserved{
      "AUX",  "NUL",  "PRN",  "CON",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
      "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};
  // "con.txt" has the stem "con" and is reserved. Without a dot rfind gives npos and the whole
  // name is the stem.
  const std::string_view stem = name.substr(0, name.rfind('.'));
  return std::ranges::any_of(
      reserved, [stem](std::string_view r) { return web::equals_ignoring_ascii_case(stem, r); });
}

// Refuses the names that Windows reads differently once the verbatim prefix is gone: "." and ".."
// are resolved, trailing dots and spaces are stripped, and device names stop meaning files.
bool is_plain_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  const auto units = utf16_length(name);
  if (!units || *units > max_name_units) return false;
  const bool bad_char = std::ranges::any_of(name, [](char c) {
    return web::is_c0_control(c) || std::string_view(R"("*/:<>?\|)").contains(c);
  });
  return !bad_char && !name.ends_with(' ') && !name.ends_with('.') &&
         !is_reserved_device_name(name);
}

}  // namespace

std::string_view shorten_verbatim_path(std::string_view path) {
  if (!path.starts_with(verbatim_prefix)) return path;
  const std::string_view rest = path.substr(verbatim_prefix.size());
  // Only the drive form qualifies: in "\\?\UNC\server" the second character is "N", not ":", so
  // the path is returned whole.
  if (rest.size() < 2 || !web::is_ascii_alpha(rest[0]) || rest[1] != ':') return path;
  // The path has to work where the prefix no longer lifts the length limit.
  const auto length = utf16_length(rest);
  if (!length || *length > max_path_units) return path;
  // After the drive: the root, then ordinary names.
  std::string_view components = rest.substr(2);
  // Just one separator is the root's. A doubled one leaves an empty name, which is_plain_name
  // refuses, while a single one at the very end leaves nothing more to check.
  if (!components.empty() && components.front() == '\\') components.remove_prefix(1);
  while (!components.empty()) {
    const auto separator = components.find('\\');
    const std::string_view name = components.substr(0, separator);
    if (!is_plain_name(name)) return path;
    components =
        separator == std::string_view::npos ? std::string_view{} : components.substr(separator + 1);
  }
  return rest;
}

std::expected<std::filesystem::path, std::string> absolute_path(std::string_view path) {
  if (path.empty()) return std::unexpected("cannot make an empty path absolute");
  if (path.contains('\0')) return std::unexpected("strings passed to WinAPI cannot contain NULs");
  // A verbatim path is already absolute, so it skips full_path even when it cannot be shortened.
  if (path.starts_with(verbatim_prefix))
    return platform::path_from_utf8(shorten_verbatim_path(path));
  return platform::full_path(platform::path_from_utf8(path));
}

OpenResult show_item_in_folder(platform::Port& port, std::string_view path) {
  auto absolute = absolute_path(path);
  if (!absolute) return std::unexpected(absolute.error());
  return port.show_items({*absolute});
}

OpenResult open_target(platform::Port& port, std::string_view target,
                       std::optional<std::string_view> application) {
  target = up_to_nul(target);
  if (application && *application != in_app_browser) {
    return port.launch_program(std::string(up_to_nul(*application)), std::string(target));
  }
  const std::filesystem::path as_path = platform::path_from_utf8(target);
  if (!target.empty() && is_directory_not_link(as_path)) {
    // When the file manager cannot show the folder, the default handler gets a try, and its result
    // is the one reported.
    if (show_item_in_folder(port, target)) return {};
    return port.open_path(as_path);
  }
  if (web::parse_url(target) && !is_drive_path(target)) return port.open_uri(std::string(target));
  auto absolute = absolute_path(target);
  if (!absolute) return std::unexpected(absolute.error());
  return port.open_path(*absolute);
}

}  // namespace quorvane::integration
