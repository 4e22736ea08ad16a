// The installer as a user meets it, in a Wine prefix of its own: installed
// and uninstalled silently through the switches and the uninstall entry it
// registers, the installed program started from its folder, and the user's
// data kept or removed as asked.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which these need.
#include <commctrl.h>
#include <knownfolders.h>
#include <propsys.h>
#include <shlobj.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_description.hpp"
#include "app/app_directories.hpp"
#include "app/build_config.hpp"
#include "keep_asking.hpp"
#include "platform/win32/wide_text.hpp"
#include "shell_link_file.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

const std::string identifier = app::identifier_for_domain(app::build_config::service_domain);
const std::wstring uninstall_key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" +
                                   platform::wide_from_utf8(identifier);

fs::path from_utf8(std::string_view text) {
  return fs::path(std::u8string(text.begin(), text.end())).make_preferred();
}

fs::path known_folder(REFKNOWNFOLDERID folder) {
  wchar_t* path = nullptr;
  const HRESULT result = SHGetKnownFolderPath(folder, 0, nullptr, &path);
  fs::path found = SUCCEEDED(result) ? fs::path(path) : fs::path();
  CoTaskMemFree(path);
  return found;
}

fs::path install_folder() {
  return known_folder(FOLDERID_LocalAppData) / L"Programs" /
         from_utf8(app::build_config::product_name);
}

fs::path shortcut() {
  return known_folder(FOLDERID_Programs) /
         from_utf8(std::string(app::build_config::product_name) + ".lnk");
}

// A value of the uninstall entry: text or a number.
std::optional<std::wstring> entry_text(const wchar_t* name) {
  wchar_t value[2048];
  DWORD size = sizeof value;
  if (RegGetValueW(HKEY_CURRENT_USER, uninstall_key.c_str(), name, RRF_RT_REG_SZ, nullptr, value,
                   &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return value;
}

std::optional<DWORD> entry_number(const wchar_t* name) {
  DWORD value = 0;
  DWORD size = sizeof value;
  if (RegGetValueW(HKEY_CURRENT_USER, uninstall_key.c_str(), name, RRF_RT_REG_DWORD, nullptr,
                   &value, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return value;
}

bool entry_exists() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, uninstall_key.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return false;
  }
  RegCloseKey(key);
  return true;
}

struct HandleClose {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using UniqueHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleClose>;

// A process started in a job of its own, so that what it starts can be
// waited for too: an uninstaller goes on in a copy of itself in the
// temporary folder as the one started ends.
class Started {
 public:
  explicit Started(std::wstring command_line, const wchar_t* directory = nullptr)
      : job_(CreateJobObjectW(nullptr, nullptr)),
        port_(CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1)) {
    JOBOBJECT_ASSOCIATE_COMPLETION_PORT association{.CompletionKey = job_.get(),
                                                    .CompletionPort = port_.get()};
    EXPECT_TRUE(SetInformationJobObject(job_.get(), JobObjectAssociateCompletionPortInformation,
                                        &association, sizeof association))
        << GetLastError();
    STARTUPINFOW startup{.cb = sizeof(STARTUPINFOW)};
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED,
                        nullptr, directory, &startup, &started)) {
      ADD_FAILURE() << "cannot start " << platform::utf8_from_wide(command_line) << ": "
                    << GetLastError();
      return;
    }
    process_.reset(started.hProcess);
    id_ = started.dwProcessId;
    const UniqueHandle thread(started.hThread);
    EXPECT_TRUE(AssignProcessToJobObject(job_.get(), process_.get())) << GetLastError();
    ResumeThread(thread.get());
  }

  // What it left running when the test gave up on it.
  ~Started() { TerminateJobObject(job_.get(), 1); }
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;

  DWORD id() const { return id_; }
  // Whether it and every process it started have ended, without waiting.
  bool all_ended() const {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
    return !process_ || (QueryInformationJobObject(job_.get(), JobObjectBasicAccountingInformation,
                                                   &accounting, sizeof accounting, nullptr) &&
                         accounting.ActiveProcesses == 0);
  }

  // Waits until it and every process it started have ended: the exit code
  // of the one started.
  DWORD wait() {
    if (!process_) return 1;
    DWORD message = 0;
    ULONG_PTR key = 0;
    OVERLAPPED* detail = nullptr;
    while (GetQueuedCompletionStatus(port_.get(), &message, &key, &detail, INFINITE) &&
           message != JOB_OBJECT_MSG_ACTIVE_PROCESS_ZERO) {
    }
    DWORD code = 1;
    GetExitCodeProcess(process_.get(), &code);
    return code;
  }

 private:
  UniqueHandle job_;
  UniqueHandle port_;
  UniqueHandle process_;
  DWORD id_ = 0;
};

DWORD run_to_the_end(std::wstring command_line) {
  return Started(std::move(command_line)).wait();
}

DWORD install_silently() {
  return run_to_the_end(L"\"" + from_utf8(QUORVANE_SETUP).wstring() + L"\" /S");
}

// Through the entry's own command, as a management tool runs it.
void uninstall_silently(std::wstring_view extra_switches) {
  const std::optional<std::wstring> command = entry_text(L"QuietUninstallString");
  ASSERT_TRUE(command.has_value());
  run_to_the_end(*command + std::wstring(extra_switches));
}

// The process's visible top-level window titled `title`.
HWND window_of(DWORD process_id, const std::wstring& title) {
  struct Search {
    DWORD process_id;
    const std::wstring& title;
    HWND found = nullptr;
  } search{process_id, title};
  EnumWindows(
      [](HWND window, LPARAM parameter) -> BOOL {
        auto& wanted = *reinterpret_cast<Search*>(parameter);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        wchar_t text[64] = {};
        GetWindowTextW(window, text, 64);
        if (owner != wanted.process_id || !IsWindowVisible(window) || wanted.title != text) {
          return TRUE;
        }
        wanted.found = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Wine's shell link object takes the properties set on it and drops them
// (Wine 8): where the system's does so, the tests' prefix gets the stand-in
// beside the tests that keeps them, as Windows' own does.
bool links_keep_properties() {
  IShellLinkW* link = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&link)))) {
    return false;
  }
  IPropertyStore* store = nullptr;
  bool kept = false;
  if (SUCCEEDED(link->QueryInterface(IID_IPropertyStore, reinterpret_cast<void**>(&store)))) {
    const PROPERTYKEY key{app_user_model_format, app_user_model_id_property};
    PROPVARIANT written{};
    written.vt = VT_LPWSTR;
    written.pwszVal = const_cast<wchar_t*>(L"kept");
    PROPVARIANT read{};
    kept = SUCCEEDED(store->SetValue(key, written)) && SUCCEEDED(store->GetValue(key, &read)) &&
           read.vt == VT_LPWSTR && std::wstring_view(read.pwszVal) == L"kept";
    PropVariantClear(&read);
    store->Release();
  }
  link->Release();
  return kept;
}

void stand_in_for_shell_links() {
  wchar_t tests[MAX_PATH];
  GetModuleFileNameW(nullptr, tests, MAX_PATH);
  const std::wstring stand_in =
      (fs::path(tests).parent_path() / L"shell_link_stand_in.dll").wstring();
  const wchar_t* server =
      L"Software\\Classes\\CLSID\\{00021401-0000-0000-C000-000000000046}\\InprocServer32";
  ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, server, nullptr, REG_SZ, stand_in.c_str(),
                            static_cast<DWORD>((stand_in.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  const std::wstring_view both = L"Both";
  ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, server, L"ThreadingModel", REG_SZ, both.data(),
                            static_cast<DWORD>((both.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
}

// What a shortcut points at, through the shell's link object, and the ID
// its property store carries, from the file.
struct ShellLinkFacts {
  std::wstring target;
  std::optional<std::wstring> app_user_model_id;
};
std::optional<ShellLinkFacts> read_shell_link(const fs::path& file) {
  IShellLinkW* link = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&link)))) {
    return std::nullopt;
  }
  IPersistFile* persist = nullptr;
  wchar_t target[MAX_PATH] = {};
  const bool loaded =
      SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist))) &&
      SUCCEEDED(persist->Load(file.c_str(), STGM_READ)) &&
      SUCCEEDED(link->GetPath(target, MAX_PATH, nullptr, SLGP_RAWPATH));
  if (persist != nullptr) persist->Release();
  link->Release();
  if (!loaded) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                        std::istreambuf_iterator<char>()};
  return ShellLinkFacts{.target = target,
                        .app_user_model_id = link_string_property(bytes, app_user_model_format,
                                                                  app_user_model_id_property)};
}

const std::vector<std::wstring> program_files = {
    L"quorvane.exe",
    L"uninstall.exe",
#ifdef QUORVANE_WEBVIEW2_LOADER_BESIDE
    L"WebView2Loader.dll",
#endif
};

class WindowsInstaller : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (!links_keep_properties()) stand_in_for_shell_links();
  }
};

// A file in each of the user's folders the program keeps its data in: the
// window state and the web profile.
std::vector<fs::path> write_user_data() {
  const std::vector<fs::path> files = {
      app::config_directory(identifier).value() / L".window-state.json",
      app::local_data_directory(identifier).value() / L"EBWebView" / L"Local State"};
  for (const fs::path& file : files) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "{}";
  }
  return files;
}

// That the files and their folders are still there, or gone; then gone.
void expect_user_data(const std::vector<fs::path>& files, bool kept) {
  for (const fs::path& file : files) EXPECT_EQ(fs::exists(file), kept) << file;
  for (const fs::path& folder :
       {app::config_directory(identifier).value(), app::local_data_directory(identifier).value()}) {
    EXPECT_EQ(fs::exists(folder), kept) << folder;
    fs::remove_all(folder);
  }
}

std::wstring text_of(HWND window) {
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(
      static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

// The control of `window` that shows `text`.
HWND control_showing(HWND window, const std::wstring& text) {
  struct Search {
    const std::wstring& text;
    HWND found = nullptr;
  } search{text};
  EnumChildWindows(
      window,
      [](HWND control, LPARAM parameter) -> BOOL {
        auto& wanted = *reinterpret_cast<Search*>(parameter);
        if (!IsWindowVisible(control) || text_of(control) != wanted.text) return TRUE;
        wanted.found = control;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

void expect_uninstalled() {
  for (const std::wstring& file : program_files) {
    EXPECT_FALSE(fs::exists(install_folder() / file)) << platform::utf8_from_wide(file);
  }
  EXPECT_FALSE(fs::exists(install_folder()));
  EXPECT_FALSE(fs::exists(shortcut()));
  EXPECT_FALSE(entry_exists());
}

TEST_F(WindowsInstaller, InstallsForTheUserWithAShortcutAndAnUninstallEntry) {
  ASSERT_EQ(install_silently(), 0u);

  std::uintmax_t bytes = 0;
  for (const std::wstring& file : program_files) {
    EXPECT_TRUE(fs::is_regular_file(install_folder() / file)) << platform::utf8_from_wide(file);
    if (fs::exists(install_folder() / file)) bytes += fs::file_size(install_folder() / file);
  }
  const std::wstring program = (install_folder() / L"quorvane.exe").wstring();
  const std::wstring uninstaller = (install_folder() / L"uninstall.exe").wstring();

  const std::optional<ShellLinkFacts> link = read_shell_link(shortcut());
  ASSERT_TRUE(link.has_value()) << shortcut().string();
  EXPECT_EQ(fs::path(link->target), fs::path(program));
  EXPECT_EQ(link->app_user_model_id, platform::wide_from_utf8(identifier));

  const std::wstring product = platform::wide_from_utf8(app::build_config::product_name);
  const std::wstring version = platform::wide_from_utf8(app::build_config::version);
  struct Text {
    const wchar_t* name;
    std::wstring value;
  };
  for (const Text& expected : std::vector<Text>{
           {L"DisplayName", product},
           {L"DisplayVersion", version},
           {L"Publisher", product},
           {L"DisplayIcon", program + L",0"},
           {L"UninstallString", L"\"" + uninstaller + L"\""},
           {L"QuietUninstallString", L"\"" + uninstaller + L"\" /S"},
           {L"InstallLocation", install_folder().wstring()},
       }) {
    EXPECT_EQ(entry_text(expected.name), expected.value) << platform::utf8_from_wide(expected.name);
  }
  EXPECT_EQ(entry_number(L"NoModify"), 1u);
  EXPECT_EQ(entry_number(L"NoRepair"), 1u);
  // In KiB: each file rounds up at most one.
  const std::optional<DWORD> size = entry_number(L"EstimatedSize");
  ASSERT_TRUE(size.has_value());
  EXPECT_GE(*size, bytes / 1024);
  EXPECT_LE(*size, bytes / 1024 + program_files.size());

  uninstall_silently(L"");
  expect_uninstalled();
}

TEST_F(WindowsInstaller, TheInstalledProgramStartsAndNeitherInstallerRunsBesideIt) {
  ASSERT_EQ(install_silently(), 0u);
  Started program(L"\"" + (install_folder() / L"quorvane.exe").wstring() + L"\"",
                  install_folder().c_str());
  // Wine has no WebView2 runtime: the program tells the user so.
  HWND dialog = nullptr;
  ASSERT_TRUE(keep_asking([&] { return (dialog = window_of(program.id(), L"Error")); }));

  // Silent runs beside it end with exit code 2 and leave the program whole.
  EXPECT_EQ(install_silently(), 2u);
  uninstall_silently(L" /REMOVEDATA");
  for (const std::wstring& file : program_files) {
    EXPECT_TRUE(fs::is_regular_file(install_folder() / file)) << platform::utf8_from_wide(file);
  }
  EXPECT_TRUE(fs::exists(shortcut()));
  EXPECT_TRUE(entry_exists());

  PostMessageW(dialog, TDM_CLICK_BUTTON, IDOK, 0);
  program.wait();
  uninstall_silently(L"");
  expect_uninstalled();
}

TEST_F(WindowsInstaller, SilentUninstallKeepsTheUsersDataUnlessAskedToRemoveIt) {
  struct Case {
    std::wstring_view switches;
    bool data_kept;
  };
  for (const Case& uninstall : {Case{L"", true}, Case{L" /REMOVEDATA", false}}) {
    SCOPED_TRACE(platform::utf8_from_wide(uninstall.switches));
    ASSERT_EQ(install_silently(), 0u);
    const std::vector<fs::path> data = write_user_data();

    uninstall_silently(uninstall.switches);
    expect_uninstalled();
    expect_user_data(data, uninstall.data_kept);
  }
}

TEST_F(WindowsInstaller, TheInteractiveUninstallerRemovesTheDataOnlyWhenItsBoxIsTicked) {
  const std::wstring product = platform::wide_from_utf8(app::build_config::product_name);
  const std::wstring title = product + L" Uninstall";
  const std::wstring box_text = L"&Also remove my " + product + L" data";
  for (const bool tick : {false, true}) {
    SCOPED_TRACE(tick ? "ticked" : "not ticked");
    ASSERT_EQ(install_silently(), 0u);
    const std::vector<fs::path> data = write_user_data();

    Started uninstaller(entry_text(L"UninstallString").value_or(L"uninstall.exe"));
    HWND window = nullptr;
    ASSERT_TRUE(keep_asking([&] {
      // Its title goes on with the page's.
      for (window = FindWindowExW(nullptr, nullptr, L"#32770", nullptr); window != nullptr;
           window = FindWindowExW(nullptr, window, L"#32770", nullptr)) {
        if (IsWindowVisible(window) && text_of(window).starts_with(title)) {
          return true;
        }
      }
      return false;
    }));
    // Past the confirmation to the data page, whose box starts clear. The
    // clicks are posted: a page of controls runs a message loop of its own
    // until it is left, from inside the click that showed it.
    const HWND next = GetDlgItem(window, IDOK);
    PostMessageW(next, BM_CLICK, 0, 0);
    HWND box = nullptr;
    ASSERT_TRUE(keep_asking([&] { return (box = control_showing(window, box_text)); }));
    EXPECT_EQ(SendMessageW(box, BM_GETCHECK, 0, 0), BST_UNCHECKED);
    if (tick) {
      PostMessageW(box, BM_CLICK, 0, 0);
      ASSERT_TRUE(keep_asking([&] { return SendMessageW(box, BM_GETCHECK, 0, 0) == BST_CHECKED; }));
    }
    PostMessageW(next, BM_CLICK, 0, 0);
    ASSERT_TRUE(keep_asking([&] { return IsWindowEnabled(next) && text_of(next) == L"&Close"; }));
    // The button may read Close a moment before its page takes the click.
    ASSERT_TRUE(keep_asking([&] {
      if (uninstaller.all_ended()) return true;
      PostMessageW(next, BM_CLICK, 0, 0);
      return false;
    }));
    uninstaller.wait();

    expect_uninstalled();
    expect_user_data(data, !tick);
  }
}

}  // namespace
}  // namespace quorvane
