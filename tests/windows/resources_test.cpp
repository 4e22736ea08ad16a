// The executable's resources as windres compiles them from resources/windows:
// the tests' own executable carries them, read back through Windows' API.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "platform/win32/program_icon.hpp"

namespace quorvane::platform::win32 {
namespace {

// The sublanguage sits above the ten bits of the primary language: (1 << 10) | 9 = 1033, the
// number the failure message below prints.
constexpr WORD english_us = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);

// The span points straight into the loaded module, so nothing is freed and it stays valid while
// the program runs. A missing resource gives an empty span, so callers check the size before they
// read.
std::span<const std::uint8_t> resource(LPCWSTR type, LPCWSTR name, WORD language) {
  HMODULE module = GetModuleHandleW(nullptr);
  HRSRC found = FindResourceExW(module, type, name, language);
  if (found == nullptr) return {};
  HGLOBAL loaded = LoadResource(module, found);
  return {static_cast<const std::uint8_t*>(LockResource(loaded)), SizeofResource(module, found)};
}

#pragma pack(push, 2)
// Two-byte packing makes the entry 14 bytes, its size in the resource; natural alignment would pad
// it to 16, and both the size check and the stride below would be off.
struct IconGroupEntry {
  BYTE width;
  BYTE height;
  BYTE colours;
  BYTE reserved;
  WORD planes;
  WORD bit_count;
  DWORD bytes;
  WORD id;
};
#pragma pack(pop)

TEST(ExecutableResources, TheIconGroupHoldsSixPngImagesInUsEnglish) {
  const auto group = resource(RT_GROUP_ICON, MAKEINTRESOURCEW(32512), english_us);
  ASSERT_GE(group.size(), 6u) << "icon group 32512, language 1033";
  WORD count = 0;
  // The count is the third WORD of the six-byte group header, at offset 4. Six entries make 6 + 6
  // * 14 = 90 bytes in all.
  std::memcpy(&count, group.data() + 4, sizeof count);
  ASSERT_EQ(count, 6);
  ASSERT_EQ(group.size(), 6 + count * sizeof(IconGroupEntry));
  std::vector<int> sizes;
  for (WORD i = 0; i < count; ++i) {
    IconGroupEntry entry{};
    std::memcpy(&entry, group.data() + 6 + i * sizeof entry, sizeof entry);
    // One byte cannot hold 256, so the format writes that width as 0.
    sizes.push_back(entry.width == 0 ? 256 : entry.width);
    EXPECT_EQ(entry.bit_count, 32);
    // The group holds only descriptions; an entry's id names the separate RT_ICON resource with
    // the image.
    const auto image = resource(RT_ICON, MAKEINTRESOURCEW(entry.id), english_us);
    ASSERT_EQ(image.size(), entry.bytes);
    EXPECT_EQ(std::memcmp(image.data(), "\x89PNG\r\n\x1a\n", 8), 0) << "image " << i;
  }
  // Order counts here too: the entries have to stand from smallest to largest.
  EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 256}));
}

TEST(ExecutableResources, TheVersionResourceNamesTheProduct) {
  std::vector<wchar_t> program(MAX_PATH);
  ASSERT_GT(GetModuleFileNameW(nullptr, program.data(), MAX_PATH), 0u);
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(program.data(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<std::uint8_t> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(program.data(), 0, size, info.data()));
  // VerQueryValueW hands back pointers into info, here and below, so the buffer has to outlive
  // them and nothing is freed.
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  // The high word is the major number and the low word the minor: 0x00010000 is 1.0, and the zero
  // LS half makes it 1.0.0.0.
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0u);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0u);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
  EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32));
  DWORD* translation = nullptr;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation",
                             reinterpret_cast<void**>(&translation), &length));
  ASSERT_EQ(length, 4u);
  // The language is the first WORD and the code page the second, so in a little-endian DWORD the
  // page lands in the high half. The same pair in hex, 0000 and 04B0 (1200), names the string
  // table queried below.
  EXPECT_EQ(*translation, 1200u << 16) << "language 0, code page 1200";
  struct Value {
    const wchar_t* name;
    std::wstring expected;
  };
  for (const Value& value :
       {Value{L"CompanyName", L"Quorvane"}, Value{L"FileDescription", L"Quorvane"},
        Value{L"ProductName", L"Quorvane"}, Value{L"FileVersion", L"1.0.0"},
        Value{L"ProductVersion", L"1.0.0"}}) {
    wchar_t* text = nullptr;
    const std::wstring path = std::wstring(L"\\StringFileInfo\\000004B0\\") + value.name;
    ASSERT_TRUE(
        VerQueryValueW(info.data(), path.c_str(), reinterpret_cast<void**>(&text), &length));
    EXPECT_EQ(std::wstring(text), value.expected);
  }
  wchar_t* copyright = nullptr;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\StringFileInfo\\000004B0\\LegalCopyright",
                             reinterpret_cast<void**>(&copyright), &length));
  EXPECT_NE(std::wstring(copyright).find(L"Quorvane"), std::wstring::npos);
}

TEST(ExecutableResources, TheManifestAsksForCommonControls6AndPerMonitorDpi) {
  const auto manifest = resource(RT_MANIFEST, MAKEINTRESOURCEW(1), MAKELANGID(LANG_NEUTRAL, 0));
  const auto us_manifest = resource(RT_MANIFEST, MAKEINTRESOURCEW(1), english_us);
  const auto found = manifest.empty() ? us_manifest : manifest;
  ASSERT_FALSE(found.empty()) << "manifest resource 1";
  const std::string text(found.begin(), found.end());
  EXPECT_NE(text.find("name=\"Microsoft.Windows.Common-Controls\""), std::string::npos);
  EXPECT_NE(text.find("version=\"6.0.0.0\""), std::string::npos);
  EXPECT_NE(text.find(">PerMonitorV2, PerMonitor</dpiAwareness>"), std::string::npos);
}

TEST(ProgramIcon, IsTheResourceAtTheSizeAskedWithItsTransparency) {
  EXPECT_GT(system_large_icon_size(), 0);
  for (const std::uint32_t size : {32u, 48u}) {
    SCOPED_TRACE(size);
    const auto icon = program_icon_at(size);
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->width, size);
    EXPECT_EQ(icon->height, size);
    ASSERT_EQ(icon->bgra.size(), std::size_t{size} * size * 4);
    // Rows follow each other without padding at four bytes a pixel, alpha last: for size 32, pixel
    // (4, 16) has its alpha at (16 * 32 + 4) * 4 + 3 = 2067.
    const auto alpha = [&](std::uint32_t x, std::uint32_t y) {
      return icon->bgra[(std::size_t{y} * size + x) * 4 + 3];
    };
    // The speech bubble's rounded corner is clear; its left edge at half
    // height is solid.
    EXPECT_EQ(alpha(0, 0), 0);
    EXPECT_EQ(alpha(size / 8, size / 2), 255);
  }
}

}  // namespace
}  // namespace quorvane::platform::win32
