#include "platform/path_text.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.hpp"

namespace quorvane::platform {
namespace {

std::u8string as_u8(std::string_view text) {
  return {text.begin(), text.end()};
}

TEST(PathText, UnicodeNamesGoBothWaysAndNameTheSameFile) {
  testing::TempDir dir;
  for (const std::string text : {"plain.txt", "Straße", "Zö 漫游 📁", "a b/ü.json"}) {
    SCOPED_TRACE(text);
    const std::filesystem::path path = path_from_utf8(text);
    EXPECT_EQ(path, std::filesystem::path(as_u8(text)));
    EXPECT_EQ(utf8_from_path(path), text);
    // A file written under one form is found under the other.
    std::filesystem::create_directories((dir.path() / path).parent_path());
    std::ofstream(dir.path() / path) << "x";
    EXPECT_TRUE(std::filesystem::exists(dir.path() / std::filesystem::path(as_u8(text))));
  }
}

#ifdef _WIN32
// Text that is not UTF-8, and a name that is not UTF-16, never throw.
TEST(PathText, InvalidTextBecomesReplacementCharacters) {
  EXPECT_EQ(path_from_utf8("a\xff"), std::filesystem::path(L"a\uFFFD"));
  EXPECT_EQ(utf8_from_path(std::filesystem::path(std::wstring(L"b") + wchar_t(0xD800))),
            "b\xEF\xBF\xBD");
}
#endif

}  // namespace
}  // namespace quorvane::platform
