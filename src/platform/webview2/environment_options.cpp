/*
 * Builds the COM object that hands WebView2 its environment settings. make_environment_options
 * moves the caller's values into an EnvironmentOptions, whose other fields keep their initial
 * values, and returns it with one owned reference. The loader then reads the settings through the
 * getters, which answer by way of task_memory_copy for strings and give for plain values. The
 * setters write the same fields, so a later getter call returns what was set.
 */
#include "platform/webview2/environment_options.hpp"

#include <combaseapi.h>

#include <cwchar>
#include <utility>

#include "platform/win32/com_object.hpp"

namespace quorvane::platform::webview2 {
namespace {

// The loader frees what a getter hands out with CoTaskMemFree.
HRESULT task_memory_copy(const std::wstring& text, LPWSTR* copy) {
  // Checked before the allocation, so a null out-parameter leaves no block behind.
  if (copy == nullptr) return E_POINTER;
  // One character more than the text, for the terminating zero: "de-DE" has 5, so 6 are copied,
  // which is 12 bytes with Windows' 2-byte wchar_t. An empty text still gets a block, holding the
  // terminator alone.
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  *copy = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  // *copy is already null here, so the caller is left with no stray pointer to free.
  if (*copy == nullptr) return E_OUTOFMEMORY;
  std::wmemcpy(*copy, text.c_str(), text.size() + 1);
  return S_OK;
}

// The getter body for BOOL and enumeration fields. Value is deduced from both arguments, so the
// field and the out-parameter must have the same type.
template <typename Value>
HRESULT give(const Value& value, Value* out) {
  if (out == nullptr) return E_POINTER;
  *out = value;
  return S_OK;
}

// One object answers for eight interfaces. Each is listed with its IID, and its methods are
// overridden below; an interface added to this list needs its getters and setters added there too.
class EnvironmentOptions final
    : public win32::ComObject<win32::ComInterface<ICoreWebView2EnvironmentOptions,
                                                  &IID_ICoreWebView2EnvironmentOptions>,
                              win32::ComInterface<ICoreWebView2EnvironmentOptions2,
                                                  &IID_ICoreWebView2EnvironmentOptions2>,
                              win32::ComInterface<ICoreWebView2EnvironmentOptions3,
                                                  &IID_ICoreWebView2EnvironmentOptions3>,
                              win32::ComInterface<ICoreWebView2EnvironmentOptions4,
                                                  &IID_ICoreWebView2EnvironmentOptions4>,
                              win32::ComInterface<ICoreWebView2EnvironmentOptions5,
                                                  &IID_ICoreWebView2EnvironmentOptions5>,
                              win32::ComInterface<ICoreWebView2EnvironmentOptions6,
                                                  &IID_ICoreWebView2EnvironmentOptions6>,
                              win32::ComInterface<ICoreWebView2EnvironmentOptions7,
                                                  &IID_ICoreWebView2EnvironmentOptions7>,
                              win32::ComInterface<ICoreWebView2EnvironmentOptions8,
                                                  &IID_ICoreWebView2EnvironmentOptions8>> {
 public:
  // Takes the values by value and moves the strings out of them. The bool becomes a BOOL here
  // because give needs the field to have the getter's own type.
  explicit EnvironmentOptions(EnvironmentValues values)
      : arguments_(std::move(values.browser_arguments)),
        language_(std::move(values.language)),
        tracking_prevention_(values.tracking_prevention ? TRUE : FALSE) {}

  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
    return task_memory_copy(arguments_, value);
  }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override {
    // Null is stored as an empty text, since assigning a null pointer to a std::wstring is
    // undefined behaviour.
    arguments_ = value != nullptr ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override {
    return task_memory_copy(language_, value);
  }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override {
    language_ = value != nullptr ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return task_memory_copy(target_version_, value);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override {
    target_version_ = value != nullptr ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* value) override {
    return give(single_sign_on_, value);
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL value) override {
    single_sign_on_ = value;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE get_ExclusiveUserDataFolderAccess(BOOL* value) override {
    return give(exclusive_folder_, value);
  }
  HRESULT STDMETHODCALLTYPE put_ExclusiveUserDataFolderAccess(BOOL value) override {
    exclusive_folder_ = value;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE get_IsCustomCrashReportingEnabled(BOOL* value) override {
    return give(custom_crash_reports_, value);
  }
  HRESULT STDMETHODCALLTYPE put_IsCustomCrashReportingEnabled(BOOL value) override {
    custom_crash_reports_ = value;
    return S_OK;
  }

  // No custom schemes: page protocols are served under http(s)://<name>.localhost.
  HRESULT STDMETHODCALLTYPE GetCustomSchemeRegistrations(
      UINT32* count, ICoreWebView2CustomSchemeRegistration*** registrations) override {
    // Both pointers are checked before either is written, so a failing call changes nothing.
    if (count == nullptr || registrations == nullptr) return E_POINTER;
    *count = 0;
    *registrations = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  SetCustomSchemeRegistrations(UINT32, ICoreWebView2CustomSchemeRegistration**) override {
    // Refused, so that the empty list given by the getter above stays true.
    return E_NOTIMPL;
  }

  HRESULT STDMETHODCALLTYPE get_EnableTrackingPrevention(BOOL* value) override {
    return give(tracking_prevention_, value);
  }
  HRESULT STDMETHODCALLTYPE put_EnableTrackingPrevention(BOOL value) override {
    tracking_prevention_ = value;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE get_AreBrowserExtensionsEnabled(BOOL* value) override {
    return give(extensions_, value);
  }
  HRESULT STDMETHODCALLTYPE put_AreBrowserExtensionsEnabled(BOOL value) override {
    extensions_ = value;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE
  get_ChannelSearchKind(COREWEBVIEW2_CHANNEL_SEARCH_KIND* value) override {
    return give(channel_search_, value);
  }
  HRESULT STDMETHODCALLTYPE put_ChannelSearchKind(COREWEBVIEW2_CHANNEL_SEARCH_KIND value) override {
    channel_search_ = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ReleaseChannels(COREWEBVIEW2_RELEASE_CHANNELS* value) override {
    return give(channels_, value);
  }
  HRESULT STDMETHODCALLTYPE put_ReleaseChannels(COREWEBVIEW2_RELEASE_CHANNELS value) override {
    channels_ = value;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE get_ScrollBarStyle(COREWEBVIEW2_SCROLLBAR_STYLE* value) override {
    return give(scroll_bars_, value);
  }
  HRESULT STDMETHODCALLTYPE put_ScrollBarStyle(COREWEBVIEW2_SCROLLBAR_STYLE value) override {
    scroll_bars_ = value;
    return S_OK;
  }

 private:
  // Private, so the object cannot be put on the stack or deleted from outside: its life is ruled
  // by its references.
  ~EnvironmentOptions() override = default;

  std::wstring arguments_;
  std::wstring language_;
  std::wstring target_version_ = target_browser_version;
  BOOL single_sign_on_ = FALSE;
  BOOL exclusive_folder_ = FALSE;
  BOOL custom_crash_reports_ = FALSE;
  BOOL tracking_prevention_ = TRUE;
  BOOL extensions_ = FALSE;
  COREWEBVIEW2_CHANNEL_SEARCH_KIND channel_search_ = COREWEBVIEW2_CHANNEL_SEARCH_KIND_MOST_STABLE;
  // A mask of four channels that are searched; channel_search_ sets the order, starting with the
  // most stable.
  COREWEBVIEW2_RELEASE_CHANNELS channels_ = static_cast<COREWEBVIEW2_RELEASE_CHANNELS>(
      COREWEBVIEW2_RELEASE_CHANNELS_STABLE | COREWEBVIEW2_RELEASE_CHANNELS_BETA |
      COREWEBVIEW2_RELEASE_CHANNELS_DEV | COREWEBVIEW2_RELEASE_CHANNELS_CANARY);
  COREWEBVIEW2_SCROLLBAR_STYLE scroll_bars_ = COREWEBVIEW2_SCROLLBAR_STYLE_DEFAULT;
};

}  // namespace

ComRef<ICoreWebView2EnvironmentOptions> make_environment_options(EnvironmentValues values) {
  // The new object's first reference passes to the ComRef, so no further AddRef is made. The cast
  // names the interface, among the eight, that the result points to.
  return ComRef<ICoreWebView2EnvironmentOptions>::adopt(
      static_cast<ICoreWebView2EnvironmentOptions*>(new EnvironmentOptions(std::move(values))));
}

}  // namespace quorvane::platform::webview2
