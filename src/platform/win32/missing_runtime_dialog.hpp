// The dialog that tells the user the WebView2 runtime is missing: a task
// dialog whose link opens in the default browser.
#pragma once

#include "platform/port.hpp"

namespace quorvane::platform::win32 {

// Shows the notice in a task dialog without owner, titled "Error", with the
// error icon and one OK button; Escape and the close button close it too. Its
// content is the notice's texts around its link, which the dialog's link
// markup shows with the address as both target and text; a click on it hands
// the address to the default handler and leaves the dialog open. Returns
// when the dialog is closed, or at once when it cannot be shown: the caller
// goes on as if it had been.
void show_missing_runtime_dialog(const MissingRuntimeNotice& notice);

}  // namespace quorvane::platform::win32
