/*
 * Checks how the WebView2 loader library is located and then asked for the installed runtime. One
 * function gives the path beside the program; the other takes a path and returns a version or an
 * error text. The wording of that text tells the failing stage apart: loading the library, finding
 * the call in it, or the call's own answer. The tests share no state, and the last one joins both
 * functions, but only in builds that define QUORVANE_WEBVIEW2_LOADER_BESIDE.
 */
#include "platform/win32/webview2_loader.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace quorvane::platform::win32 {
namespace {

TEST(WebView2Loader, IsLookedForBesideTheProgram) {
  const std::filesystem::path loader = loader_beside_program();
  EXPECT_TRUE(loader.is_absolute()) << loader;
  EXPECT_EQ(loader.filename(), "WebView2Loader.dll");
  EXPECT_EQ(loader.parent_path().filename(), "windows") << "the tests' own folder";
}

TEST(WebView2Loader, WithoutALoaderThereIsNoRuntime) {
  // The folder does not exist, so the load itself fails, before any lookup of the call.
  const auto runtime = installed_webview2_runtime(std::filesystem::temp_directory_path() /
                                                  "no-such-folder" / "WebView2Loader.dll");
  ASSERT_FALSE(runtime);
  EXPECT_TRUE(runtime.error().starts_with("the WebView2 loader ")) << runtime.error();
  EXPECT_NE(runtime.error().find("could not be loaded: "), std::string::npos) << runtime.error();
}

TEST(WebView2Loader, ALibraryWithoutTheCallIsNoLoader) {
  // Any system library will do: it is not the loader.
  const auto runtime = installed_webview2_runtime("C:\\windows\\system32\\version.dll");
  ASSERT_FALSE(runtime);
  EXPECT_NE(runtime.error().find("has no GetAvailableCoreWebView2BrowserVersionString"),
            std::string::npos)
      << runtime.error();
}

TEST(WebView2Loader, TheRealLoaderSaysNoRuntimeIsInstalledHere) {
#ifndef QUORVANE_WEBVIEW2_LOADER_BESIDE
  GTEST_SKIP() << "no WebView2 SDK in the NuGet cache (tools/setup windows fetches it)";
#else
  // No WebView2 runtime can be installed under Wine; the loader answers so.
  const auto runtime = installed_webview2_runtime(loader_beside_program());
  // The streamed text is evaluated only when the assertion fails, so *runtime is read only when it
  // holds a value.
  ASSERT_FALSE(runtime) << "a runtime, version " << *runtime;
  EXPECT_TRUE(runtime.error().starts_with("no WebView2 runtime is installed: ")) << runtime.error();
  // The loader's answer for a missing runtime: a Win32 file-not-found.
  EXPECT_TRUE(runtime.error().ends_with("(os error 2) [0x80070002]")) << runtime.error();
#endif
}

}  // namespace
}  // namespace quorvane::platform::win32
