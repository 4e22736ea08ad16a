#include "platform/win32/missing_runtime_dialog.hpp"

#include <windows.h>
// After windows.h, which the shell's and common controls' headers need.
#include <commctrl.h>
#include <shellapi.h>

#include <string>

#include "platform/win32/com_apartment.hpp"
#include "platform/win32/wide_text.hpp"

namespace quorvane::platform::win32 {
namespace {

// A click on the link hands its address (the href) to the default handler
// and leaves the dialog open; the dialog handles everything else itself.
HRESULT CALLBACK on_missing_runtime_dialog_event(HWND dialog, UINT notification, WPARAM,
                                                 LPARAM detail, LONG_PTR) {
  if (notification == TDN_HYPERLINK_CLICKED) {
    // The dialog can come before anything else on the thread started COM.
    const ComApartment com;
    ShellExecuteW(dialog, nullptr, reinterpret_cast<const wchar_t*>(detail), nullptr, nullptr,
                  SW_SHOWNORMAL);
  }
  return S_OK;
}

std::wstring missing_runtime_content(const MissingRuntimeNotice& notice) {
  const std::wstring link = wide_from_utf8(notice.link);
  return wide_from_utf8(notice.before_link) + L"<A href=\"" + link + L"\">" + link + L"</A>" +
         wide_from_utf8(notice.after_link);
}

}  // namespace

void show_missing_runtime_dialog(const MissingRuntimeNotice& notice) {
  const std::wstring content = missing_runtime_content(notice);
  TASKDIALOGCONFIG dialog{};
  dialog.cbSize = sizeof dialog;
  dialog.hwndParent = nullptr;
  dialog.dwFlags = TDF_ENABLE_HYPERLINKS | TDF_ALLOW_DIALOG_CANCELLATION;
  dialog.dwCommonButtons = TDCBF_OK_BUTTON;
  dialog.pszWindowTitle = L"Error";
  dialog.pszMainIcon = TD_ERROR_ICON;
  dialog.pszContent = content.c_str();
  dialog.pfCallback = on_missing_runtime_dialog_event;
  // The user learns nothing more from a dialog that failed to show.
  TaskDialogIndirect(&dialog, nullptr, nullptr, nullptr);
}

}  // namespace quorvane::platform::win32
