/*
 * Finds and adds text properties in the bytes of a shell link, in memory and without the shell.
 * Both public functions first walk the link: the header's flags tell which variable-size parts to
 * skip, and the blocks after them are listed up to the terminal one. Reading then searches the
 * storages of the first property store block, while writing copies the link up to its terminal
 * block and appends a new store and a new terminal block. A link whose sizes do not fit its bytes
 * gives nothing.
 */
#include "shell_link_file.hpp"

#include <cstring>

namespace quorvane {
namespace {

// The link's header and flags, and the extra data's blocks.
constexpr std::size_t header_size = 0x4C;
// The flags follow the four-byte size and the sixteen-byte class ID: 4 + 16 = 0x14.
constexpr std::size_t flags_offset = 0x14;
constexpr std::uint32_t has_target_id_list = 0x01;
constexpr std::uint32_t has_link_info = 0x02;
// Name, relative path, working directory, arguments, icon location.
constexpr std::uint32_t string_data_flags[] = {0x04, 0x08, 0x10, 0x20, 0x40};
constexpr std::uint32_t is_unicode = 0x80;
constexpr std::uint32_t property_store_signature = 0xA0000009;
// "1SPS": a serialized property storage.
constexpr std::uint32_t storage_version = 0x53505331;
constexpr std::uint16_t vt_lpwstr = 31;

template <typename Number>
std::optional<Number> number_at(std::span<const std::uint8_t> bytes, std::size_t offset) {
  // The first test keeps the subtraction in the second from wrapping. With 10 bytes, a four-byte
  // number at offset 8 has only 2 left and gives nothing.
  if (offset > bytes.size() || bytes.size() - offset < sizeof(Number)) return std::nullopt;
  Number number{};
  // Copied rather than cast, because offsets such as 9 and 13 below are not aligned.
  std::memcpy(&number, bytes.data() + offset, sizeof number);
  return number;
}

template <typename Number>
void append(std::vector<std::uint8_t>& bytes, Number number) {
  const auto* raw = reinterpret_cast<const std::uint8_t*>(&number);
  bytes.insert(bytes.end(), raw, raw + sizeof number);
}

// Where the extra data begins: after the header, the target's item list, the
// link information and the counted strings the flags announce.
std::optional<std::size_t> extra_data_offset(std::span<const std::uint8_t> link) {
  // An empty optional compares unequal as well, so a link too short for its first field also ends
  // here.
  if (number_at<std::uint32_t>(link, 0) != header_size) return std::nullopt;
  const std::optional<std::uint32_t> flags = number_at<std::uint32_t>(link, flags_offset);
  if (!flags) return std::nullopt;
  std::size_t offset = header_size;
  if (*flags & has_target_id_list) {
    const std::optional<std::uint16_t> size = number_at<std::uint16_t>(link, offset);
    if (!size) return std::nullopt;
    // This size leaves out its own two bytes, whereas the link information's size below includes
    // its own four.
    offset += 2 + *size;
  }
  if (*flags & has_link_info) {
    const std::optional<std::uint32_t> size = number_at<std::uint32_t>(link, offset);
    if (!size) return std::nullopt;
    offset += *size;
  }
  for (const std::uint32_t flag : string_data_flags) {
    if (!(*flags & flag)) continue;
    const std::optional<std::uint16_t> characters = number_at<std::uint16_t>(link, offset);
    if (!characters) return std::nullopt;
    // The count is in characters, without a terminator: 5 Unicode characters take 2 + 5 * 2 = 12
    // bytes.
    offset += 2 + std::size_t{*characters} * ((*flags & is_unicode) ? 2 : 1);
  }
  return offset <= link.size() ? std::optional(offset) : std::nullopt;
}

// The offset and size of each extra data block before the terminal one.
struct Block {
  std::size_t offset;
  std::uint32_t size;
};
std::optional<std::vector<Block>> extra_data_blocks(std::span<const std::uint8_t> link) {
  std::optional<std::size_t> offset = extra_data_offset(link);
  if (!offset) return std::nullopt;
  std::vector<Block> blocks;
  while (true) {
    const std::optional<std::uint32_t> size = number_at<std::uint32_t>(link, *offset);
    if (!size) return std::nullopt;
    if (*size < 4) return blocks;
    // A block needs 8 bytes for its size and signature, so 4 to 7 is malformed. The subtraction
    // cannot wrap, since four bytes were just read at this offset.
    if (*size < 8 || *size > link.size() - *offset) return std::nullopt;
    blocks.push_back({*offset, *size});
    *offset += *size;
  }
}

// The value of one property in the storages of a property store block.
std::optional<std::wstring> stored_string(std::span<const std::uint8_t> store, const GUID& format,
                                          std::uint32_t id) {
  std::size_t storage = 0;
  while (true) {
    const std::optional<std::uint32_t> storage_size = number_at<std::uint32_t>(store, storage);
    if (!storage_size || *storage_size == 0 || *storage_size > store.size() - storage) {
      return std::nullopt;
    }
    const auto storage_bytes = store.subspan(storage, *storage_size);
    GUID stored_format{};
    // A storage opens with its size (4), version (4) and format (16), so its values start at 24.
    if (number_at<std::uint32_t>(storage_bytes, 4) == storage_version &&
        storage_bytes.size() >= 24) {
      std::memcpy(&stored_format, storage_bytes.data() + 8, sizeof stored_format);
    }
    if (IsEqualGUID(stored_format, format)) {
      std::size_t value = 24;
      while (true) {
        const std::optional<std::uint32_t> value_size =
            number_at<std::uint32_t>(storage_bytes, value);
        // A zero size ends this storage's values; the search then goes on with the next storage.
        if (!value_size || *value_size == 0 || *value_size > storage_bytes.size() - value) break;
        const auto value_bytes = storage_bytes.subspan(value, *value_size);
        // Within a value the size is at 0, the id at 4, the type at 9, the character count at 13
        // and the text at 17.
        const std::optional<std::uint32_t> characters = number_at<std::uint32_t>(value_bytes, 13);
        if (number_at<std::uint32_t>(value_bytes, 4) == id &&
            number_at<std::uint16_t>(value_bytes, 9) == vt_lpwstr && characters &&
            *characters >= 1 && (value_bytes.size() - 17) / 2 >= *characters) {
          // The stored count includes the terminator, which the string leaves out: 5 becomes 4
          // characters.
          std::wstring text(*characters - 1, L'\0');
          std::memcpy(text.data(), value_bytes.data() + 17, text.size() * 2);
          return text;
        }
        value += *value_size;
      }
    }
    storage += *storage_size;
  }
}

}  // namespace

std::optional<std::wstring> link_string_property(std::span<const std::uint8_t> link,
                                                 const GUID& format, std::uint32_t id) {
  const std::optional<std::vector<Block>> blocks = extra_data_blocks(link);
  if (!blocks) return std::nullopt;
  for (const Block& block : *blocks) {
    if (number_at<std::uint32_t>(link, block.offset + 4) != property_store_signature) continue;
    return stored_string(link.subspan(block.offset + 8, block.size - 8), format, id);
  }
  return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> link_with_properties(
    std::span<const std::uint8_t> link, const std::vector<StringProperty>& properties) {
  const std::optional<std::vector<Block>> blocks = extra_data_blocks(link);
  if (!blocks) return std::nullopt;
  // The old terminal block starts here and is left behind, as anything after it would not be read.
  const std::size_t end =
      blocks->empty() ? *extra_data_offset(link) : blocks->back().offset + blocks->back().size;

  // One storage per property: its size, version, format, the value and the
  // values' terminator.
  std::vector<std::uint8_t> store;
  for (const StringProperty& property : properties) {
    std::vector<std::uint8_t> value;
    const auto characters = static_cast<std::uint32_t>(property.value.size() + 1);
    // A placeholder: the size is known only after padding and is patched in below. A
    // four-character text counts 5, takes 17 + 10 = 27 bytes, is padded to 28, and its storage
    // comes to 24 + 28 + 4 = 56.
    append<std::uint32_t>(value, 0);
    append<std::uint32_t>(value, property.id);
    value.push_back(0);
    append<std::uint16_t>(value, vt_lpwstr);
    append<std::uint16_t>(value, 0);
    append<std::uint32_t>(value, characters);
    const auto* text = reinterpret_cast<const std::uint8_t*>(property.value.c_str());
    value.insert(value.end(), text, text + std::size_t{characters} * 2);
    while (value.size() % 4 != 0) value.push_back(0);
    const auto value_size = static_cast<std::uint32_t>(value.size());
    std::memcpy(value.data(), &value_size, sizeof value_size);

    append<std::uint32_t>(store, static_cast<std::uint32_t>(24 + value.size() + 4));
    append<std::uint32_t>(store, storage_version);
    append<GUID>(store, property.format);
    store.insert(store.end(), value.begin(), value.end());
    append<std::uint32_t>(store, 0);
  }
  // The zero size at which stored_string stops looking for storages.
  append<std::uint32_t>(store, 0);

  std::vector<std::uint8_t> written(link.begin(), link.begin() + static_cast<std::ptrdiff_t>(end));
  append<std::uint32_t>(written, static_cast<std::uint32_t>(8 + store.size()));
  append<std::uint32_t>(written, property_store_signature);
  written.insert(written.end(), store.begin(), store.end());
  append<std::uint32_t>(written, 0);
  return written;
}

}  // namespace quorvane
