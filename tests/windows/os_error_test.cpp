#include "platform/os_error.hpp"

#include <gtest/gtest.h>
#include <windows.h>

namespace quorvane {
namespace {

// The system's English text, without its line break: Wine's or Windows'.
TEST(WindowsOsError, FileNotFoundIsTheSystemsOneLineText) {
  const std::string text = platform::os_error_text(ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(text == "File not found. (os error 2)" ||
              text == "The system cannot find the file specified. (os error 2)")
      << text;
}

TEST(WindowsOsError, UnknownCodeSaysSo) {
  EXPECT_EQ(platform::os_error_text(0x2345678), "Unknown error 36984440 (os error 36984440)");
}

}  // namespace
}  // namespace quorvane
