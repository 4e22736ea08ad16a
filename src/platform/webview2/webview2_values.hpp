// WebView2's values in the port's terms and back: load errors, permission
// kinds, ended processes, response headers, page-protocol addresses.
#pragma once

#include <WebView2.h>
#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/port.hpp"

namespace quorvane::platform::webview2 {

// Why a top-level load failed on the network; nothing when it did not (a
// cancelled navigation, a server asking for credentials).
std::optional<LoadFailureKind> load_failure_kind(COREWEBVIEW2_WEB_ERROR_STATUS status);

// Nothing for a kind the port has no name for.
std::optional<PermissionKind> permission_kind(COREWEBVIEW2_PERMISSION_KIND kind);

// The page's own process ended, or the browser behind every page; nothing
// for any other process (a frame's, the GPU's, a utility's), which the
// runtime brings back itself, and for an unresponsive page, which still runs.
// `reason` is absent when the runtime does not say.
std::optional<WebProcessEnd> web_process_end(
    COREWEBVIEW2_PROCESS_FAILED_KIND kind,
    std::optional<COREWEBVIEW2_PROCESS_FAILED_REASON> reason);

// A background colour as WebView2 takes it: opaque, or fully transparent
// when its alpha is 0 (WebView2 takes no other alpha).
COREWEBVIEW2_COLOR background_colour(const Rgba& colour);

// Response headers as CreateWebResourceResponse takes them: "Name: value"
// lines joined by CR LF. A header that this text cannot carry (an empty name,
// a colon in the name, a line break or NUL anywhere) is left out.
std::wstring response_header_text(const std::vector<HttpHeader>& headers);

// The status line's words for a status code; empty for one without.
std::wstring_view reason_phrase(std::uint16_t status);

// Where pages reach a page protocol: "http://<name>.localhost/".
std::string page_protocol_origin(std::string_view name);

// The protocol a request's address is for, among `names`; nothing for any
// other address.
std::optional<std::string> page_protocol_of(std::string_view uri,
                                            const std::vector<std::string>& names);

}  // namespace quorvane::platform::webview2
