#include "platform/os_error.hpp"

#include <gtest/gtest.h>
#include <windows.h>

namespace quorvane {
namespace {

TEST(WindowsOsError, FileNotFoundIsTheSystemsOneLineText) {
  const std::string text = platform::os_error_text(ERROR_FILE_NOT_FOUND);
  const std::string suffix = " (os error 2)";
  ASSERT_GT(text.size(), suffix.size()) << text;
  EXPECT_EQ(text.substr(text.size() - suffix.size()), suffix) << text;
  const std::string message = text.substr(0, text.size() - suffix.size());
  EXPECT_NE(message.find("not found"), std::string::npos) << message;
  // The system's line break is gone.
  EXPECT_EQ(message.find_first_of("\r\n"), std::string::npos) << message;
  EXPECT_NE(message.back(), ' ');
}

TEST(WindowsOsError, UnknownCodeSaysSo) {
  EXPECT_EQ(platform::os_error_text(0x2345678), "Unknown error 36984440 (os error 36984440)");
}

}  // namespace
}  // namespace quorvane
