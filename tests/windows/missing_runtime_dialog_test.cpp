// The missing-runtime dialog as a user meets it: shown for real on a thread of
// its own, found among that thread's windows, read, and worked from the
// test's thread with the messages a click, a key or the close button sends.
#include "platform/win32/missing_runtime_dialog.hpp"

#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which the common controls' header needs.
#include <commctrl.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "keep_asking.hpp"

namespace quorvane::platform::win32 {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view download_page =
    "https://developer.microsoft.com/microsoft-edge/webview2/";

// What the program tells a Windows user without the WebView2 runtime.
MissingRuntimeNotice webview2_notice() {
  return {.before_link =
              "Could not find the WebView2 Runtime.\n\nMake sure it is installed or download it "
              "from ",
          .link = std::string(download_page),
          .after_link =
              "\n\nYou may have it installed on another user account, but it is not "
              "available for this one.\n"};
}

std::wstring class_of(HWND window) {
  wchar_t name[64] = {};
  GetClassNameW(window, name, static_cast<int>(std::size(name)));
  return name;
}

std::wstring text_of(HWND window) {
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(
      static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

// The thread's visible dialog windows.
std::vector<HWND> dialogs_of(DWORD thread) {
  std::vector<HWND> dialogs;
  EnumThreadWindows(
      thread,
      [](HWND window, LPARAM list) -> BOOL {
        if (class_of(window) == L"#32770" && IsWindowVisible(window)) {
          reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&dialogs));
  return dialogs;
}

HWND error_dialog_of(DWORD thread) {
  for (HWND dialog : dialogs_of(thread)) {
    if (text_of(dialog) == L"Error") return dialog;
  }
  return nullptr;
}

// The dialog, shown on a thread of its own until it returns.
class ShownDialog {
 public:
  explicit ShownDialog(MissingRuntimeNotice notice)
      : shower_([this, notice = std::move(notice)] {
          thread_.set_value(GetCurrentThreadId());
          show_missing_runtime_dialog(notice);
          returned_.set_value();
        }),
        thread_id_(thread_.get_future().get()) {}

  ~ShownDialog() {
    // A dialog a failed check left open is ended by its own OK button.
    if (!has_returned()) {
      for (HWND dialog : dialogs_of(thread_id_)) PostMessageW(dialog, TDM_CLICK_BUTTON, IDOK, 0);
    }
    shower_.join();
  }

  ShownDialog(const ShownDialog&) = delete;
  ShownDialog& operator=(const ShownDialog&) = delete;

  // The dialog's window once it shows; none when it returns first.
  HWND window() const {
    HWND found = nullptr;
    keep_asking([&] {
      found = error_dialog_of(thread_id_);
      return found != nullptr || has_returned();
    });
    return found;
  }
  bool has_returned() const { return has_returned_within(0s); }
  bool has_returned_within(std::chrono::seconds time) const {
    return returned_future_.wait_for(time) == std::future_status::ready;
  }
  DWORD thread_id() const { return thread_id_; }

 private:
  std::promise<DWORD> thread_;
  std::promise<void> returned_;
  std::future<void> returned_future_ = returned_.get_future();
  std::thread shower_;
  DWORD thread_id_;
};

struct ChildWindow {
  HWND handle;
  std::wstring class_name;
  std::wstring text;
};

std::vector<ChildWindow> children_of(HWND dialog) {
  std::vector<ChildWindow> children;
  EnumChildWindows(
      dialog,
      [](HWND window, LPARAM list) -> BOOL {
        reinterpret_cast<std::vector<ChildWindow>*>(list)->push_back(
            {window, class_of(window), text_of(window)});
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&children));
  return children;
}

std::vector<ChildWindow> of_class(const std::vector<ChildWindow>& children,
                                  std::wstring_view class_name) {
  std::vector<ChildWindow> found;
  for (const ChildWindow& child : children) {
    if (child.class_name == class_name) found.push_back(child);
  }
  return found;
}

// A point on the content's link, and what the link control says it holds,
// found by asking the control what lies under each point of its area.
std::optional<LHITTESTINFO> link_in(HWND content) {
  RECT area{};
  GetClientRect(content, &area);
  for (LONG y = 1; y < area.bottom; y += 3) {
    for (LONG x = 1; x < area.right; x += 3) {
      LHITTESTINFO hit{};
      hit.pt = {x, y};
      if (SendMessageW(content, LM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit))) return hit;
    }
  }
  return std::nullopt;
}

// The handler for https addresses made one that appends each address it is
// given to a file, for as long as this lives; the one before comes back
// after. Wine 8 looks handlers up in the machine's classes only, never in the
// user's (HKCU\Software\Classes), so the recorder goes into the merged view,
// HKEY_CLASSES_ROOT.
class RecordingHttpsHandler {
 public:
  explicit RecordingHttpsHandler(fs::path record)
      : record_(std::move(record)), previous_command_(command()) {
    set_ =
        set_command(L"C:\\windows\\system32\\cmd.exe /c echo %1>>\"" + record_.wstring() + L"\"");
  }

  ~RecordingHttpsHandler() {
    if (previous_command_) {
      set_command(*previous_command_);
    } else {
      RegDeleteKeyValueW(HKEY_CLASSES_ROOT, command_key, nullptr);
    }
    std::error_code ignored;
    fs::remove(record_, ignored);
  }

  RecordingHttpsHandler(const RecordingHttpsHandler&) = delete;
  RecordingHttpsHandler& operator=(const RecordingHttpsHandler&) = delete;

  bool is_set() const { return set_; }

  // The first address handed over, once the handler has written it whole.
  std::string first_address() const {
    std::string address;
    keep_asking([&] {
      std::ifstream file(record_, std::ios::binary);
      const std::string recorded{std::istreambuf_iterator<char>(file), {}};
      address = recorded.substr(0, recorded.find("\r\n"));
      return address.size() < recorded.size();
    });
    return address;
  }

 private:
  static constexpr const wchar_t* command_key = L"https\\shell\\open\\command";

  static std::optional<std::wstring> command() {
    DWORD size = 0;
    if (RegGetValueW(HKEY_CLASSES_ROOT, command_key, nullptr, RRF_RT_REG_SZ, nullptr, nullptr,
                     &size) != ERROR_SUCCESS) {
      return std::nullopt;
    }
    std::wstring value(size / sizeof(wchar_t), L'\0');
    if (RegGetValueW(HKEY_CLASSES_ROOT, command_key, nullptr, RRF_RT_REG_SZ, nullptr, value.data(),
                     &size) != ERROR_SUCCESS) {
      return std::nullopt;
    }
    value.resize(size / sizeof(wchar_t) - 1);
    return value;
  }

  static bool set_command(const std::wstring& command) {
    return RegSetKeyValueW(HKEY_CLASSES_ROOT, command_key, nullptr, REG_SZ, command.c_str(),
                           static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t))) ==
           ERROR_SUCCESS;
  }

  fs::path record_;
  std::optional<std::wstring> previous_command_;
  bool set_ = false;
};

fs::path record_file() {
  return fs::temp_directory_path() /
         ("quorvane-opened-" + std::to_string(GetCurrentProcessId()) + ".txt");
}

TEST(MissingRuntimeDialog, ShowsTheNoticeOpensItsLinkAndEndsWithOk) {
  const RecordingHttpsHandler handler(record_file());
  ASSERT_TRUE(handler.is_set());
  const ShownDialog shown(webview2_notice());
  HWND dialog = shown.window();
  ASSERT_NE(dialog, nullptr) << "no dialog titled \"Error\" came";
  EXPECT_EQ(GetWindow(dialog, GW_OWNER), nullptr);

  // Wine's task dialog is made of ordinary controls: the icon, the content
  // (a link control, as links are on) and the buttons; a main instruction
  // would be one more static text.
  const std::vector<ChildWindow> children = children_of(dialog);
  const auto icons = of_class(children, L"Static");
  const auto contents = of_class(children, WC_LINK);
  const auto buttons = of_class(children, L"Button");
  ASSERT_EQ(children.size(), 3u);
  ASSERT_EQ(icons.size(), 1u);
  ASSERT_EQ(contents.size(), 1u);
  ASSERT_EQ(buttons.size(), 1u);

  EXPECT_EQ(icons[0].text, L"");
  EXPECT_TRUE(GetWindowLongW(icons[0].handle, GWL_STYLE) & SS_ICON);
  const auto shown_icon = reinterpret_cast<HICON>(SendMessageW(icons[0].handle, STM_GETICON, 0, 0));
  EXPECT_EQ(shown_icon,
            LoadImageW(nullptr, IDI_ERROR, IMAGE_ICON, 0, 0, LR_SHARED | LR_DEFAULTSIZE))
      << "the system's error icon";

  EXPECT_EQ(contents[0].text,
            L"Could not find the WebView2 Runtime.\n\nMake sure it is installed or download it "
            L"from <A href=\"https://developer.microsoft.com/microsoft-edge/webview2/\">"
            L"https://developer.microsoft.com/microsoft-edge/webview2/</A>\n\nYou may have it "
            L"installed on another user account, but it is not available for this one.\n");

  EXPECT_EQ(buttons[0].text, L"OK");
  EXPECT_EQ(GetDlgCtrlID(buttons[0].handle), IDOK);

  // The link control made one link of the markup, whose target is the page.
  const auto link = link_in(contents[0].handle);
  ASSERT_TRUE(link) << "no link in the content";
  EXPECT_EQ(link->item.iLink, 0);
  EXPECT_EQ(std::wstring(link->item.szUrl),
            std::wstring(download_page.begin(), download_page.end()));
  LITEM second{};
  second.mask = LIF_ITEMINDEX | LIF_URL;
  second.iLink = 1;
  EXPECT_FALSE(SendMessageW(contents[0].handle, LM_GETITEM, 0, reinterpret_cast<LPARAM>(&second)))
      << "a second link";

  // A click on it: the address reaches the default handler, the dialog stays.
  const LPARAM at = MAKELPARAM(link->pt.x, link->pt.y);
  PostMessageW(contents[0].handle, WM_LBUTTONDOWN, MK_LBUTTON, at);
  PostMessageW(contents[0].handle, WM_LBUTTONUP, 0, at);
  EXPECT_EQ(handler.first_address(), download_page);
  EXPECT_TRUE(IsWindow(dialog));
  EXPECT_FALSE(shown.has_returned());

  PostMessageW(buttons[0].handle, BM_CLICK, 0, 0);
  EXPECT_TRUE(shown.has_returned_within(60s)) << "the dialog is still there after OK";
  EXPECT_FALSE(IsWindow(dialog));
}

bool running_under_wine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

struct Closing {
  const char* name;
  // Sends the dialog, shown on `thread`, what the user's action sends.
  void (*close)(HWND dialog, DWORD thread);
  // Why Wine cannot show it, when it cannot.
  const char* not_under_wine;
};

class MissingRuntimeDialogClosing : public ::testing::TestWithParam<Closing> {};

TEST_P(MissingRuntimeDialogClosing, EndsTheDialog) {
  const Closing& closing = GetParam();
  if (closing.not_under_wine != nullptr && running_under_wine()) {
    GTEST_SKIP() << closing.not_under_wine;
  }
  const ShownDialog shown(webview2_notice());
  HWND dialog = shown.window();
  ASSERT_NE(dialog, nullptr) << "no dialog titled \"Error\" came";
  closing.close(dialog, shown.thread_id());
  EXPECT_TRUE(shown.has_returned_within(60s)) << "the dialog is still there";
  EXPECT_FALSE(IsWindow(dialog));
}

INSTANTIATE_TEST_SUITE_P(
    ByTheUser, MissingRuntimeDialogClosing,
    ::testing::Values(
        Closing{"CloseButton",
                [](HWND dialog, DWORD) { PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0); }},
        Closing{"Escape",
                [](HWND, DWORD thread) {
                  // To the control with the focus, as a key press goes.
                  GUITHREADINFO focus{.cbSize = sizeof(GUITHREADINFO)};
                  GetGUIThreadInfo(thread, &focus);
                  PostMessageW(focus.hwndFocus, WM_KEYDOWN, VK_ESCAPE, 0x00010001);
                  PostMessageW(focus.hwndFocus, WM_KEYUP, VK_ESCAPE, 0xC0010001);
                },
                "Wine 8's task dialog ends on the IDCANCEL command that Escape sends only "
                "when it has a Cancel button; with TDF_ALLOW_DIALOG_CANCELLATION it takes "
                "only the close button"}),
    [](const ::testing::TestParamInfo<Closing>& closing) { return closing.param.name; });

}  // namespace
}  // namespace quorvane::platform::win32
