/*
 * Translates between WebView2's values and the port's own types. The functions keep no state:
 * enumerations are mapped by switch, with an empty optional where the port has nothing to report,
 * and text is built or matched for response headers and page-protocol addresses. page_protocol_of
 * tests addresses against the same page_protocol_origin that callers use to form them, so the two
 * cannot drift apart.
 */
#include "platform/webview2/webview2_values.hpp"

#include <algorithm>

#include "platform/win32/wide_text.hpp"

namespace quorvane::platform::webview2 {

std::optional<LoadFailureKind> load_failure_kind(COREWEBVIEW2_WEB_ERROR_STATUS status) {
  // There is no default label: a value outside the list leaves the switch and reaches the return
  // below it.
  switch (status) {
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_COMMON_NAME_IS_INCORRECT:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_REVOKED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID:
      return LoadFailureKind::certificate;
    // A problem with the client's certificate, so it is kept apart from the server certificate
    // errors above.
    case COREWEBVIEW2_WEB_ERROR_STATUS_CLIENT_CERTIFICATE_CONTAINS_ERRORS:
      return LoadFailureKind::secure_connection;
    case COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE:
    case COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED:
      return LoadFailureKind::unreachable;
    case COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT:
      return LoadFailureKind::timed_out;
    case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET:
      return LoadFailureKind::interrupted;
    case COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT:
      return LoadFailureKind::refused;
    case COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED:
      return LoadFailureKind::name_not_found;
    case COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_VALID_AUTHENTICATION_CREDENTIALS_REQUIRED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_VALID_PROXY_AUTHENTICATION_REQUIRED:
      return std::nullopt;
    case COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN:
    case COREWEBVIEW2_WEB_ERROR_STATUS_ERROR_HTTP_INVALID_SERVER_RESPONSE:
    case COREWEBVIEW2_WEB_ERROR_STATUS_REDIRECT_FAILED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_UNEXPECTED_ERROR:
      return LoadFailureKind::other;
  }
  // A status added by a later runtime: a failure all the same.
  return LoadFailureKind::other;
}

std::optional<PermissionKind> permission_kind(COREWEBVIEW2_PERMISSION_KIND kind) {
  switch (kind) {
    case COREWEBVIEW2_PERMISSION_KIND_MICROPHONE:
      return PermissionKind::microphone;
    case COREWEBVIEW2_PERMISSION_KIND_CAMERA:
      return PermissionKind::camera;
    case COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION:
      return PermissionKind::geolocation;
    case COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS:
      return PermissionKind::notifications;
    case COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ:
      return PermissionKind::clipboard_read;
    // Also covers kinds that a later runtime may add.
    default:
      return std::nullopt;
  }
}

std::optional<WebProcessEnd> web_process_end(
    COREWEBVIEW2_PROCESS_FAILED_KIND kind,
    std::optional<COREWEBVIEW2_PROCESS_FAILED_REASON> reason) {
  if (kind != COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED &&
      kind != COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
    return std::nullopt;
  }
  // Comparing an empty optional with a value gives false, so an absent reason passes both tests
  // and ends as crashed.
  if (reason == COREWEBVIEW2_PROCESS_FAILED_REASON_OUT_OF_MEMORY) {
    return WebProcessEnd::exceeded_memory_limit;
  }
  if (reason == COREWEBVIEW2_PROCESS_FAILED_REASON_TERMINATED) {
    return WebProcessEnd::terminated_by_api;
  }
  return WebProcessEnd::crashed;
}

COREWEBVIEW2_COLOR background_colour(const Rgba& colour) {
  COREWEBVIEW2_COLOR converted;
  // Any alpha but 0 becomes 255: a half-transparent 128 turns opaque, while red, green and blue
  // pass unchanged.
  converted.A = colour.alpha == 0 ? 0 : 255;
  converted.R = colour.red;
  converted.G = colour.green;
  converted.B = colour.blue;
  return converted;
}

std::wstring response_header_text(const std::vector<HttpHeader>& headers) {
  // The length 3 is given explicitly because the text ends in a NUL that must be searched for;
  // built from the bare literal, the view would stop before it.
  const auto carried = [](std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
  };
  std::wstring text;
  for (const auto& header : headers) {
    // A line break in a name or value would start a header of its own in the joined text, and a
    // colon in the name would move the point where the value begins.
    if (header.name.empty() || header.name.find(':') != std::string::npos ||
        !carried(header.name) || !carried(header.value)) {
      continue;
    }
    // The separator goes before each line but the first, so skipped headers leave no blank line
    // and the text has no trailing CR LF.
    if (!text.empty()) text += L"\r\n";
    text += wide_from_utf8(header.name) + L": " + wide_from_utf8(header.value);
  }
  return text;
}

std::wstring_view reason_phrase(std::uint16_t status) {
  switch (status) {
    case 200:
      return L"OK";
    case 204:
      return L"No Content";
    case 400:
      return L"Bad Request";
    case 403:
      return L"Forbidden";
    case 404:
      return L"Not Found";
    case 405:
      return L"Method Not Allowed";
    case 500:
      return L"Internal Server Error";
    default:
      // An empty phrase, not an error: the status code itself is still sent by the caller.
      return L"";
  }
}

std::string page_protocol_origin(std::string_view name) {
  return "http://" + std::string(name) + ".localhost/";
}

std::optional<std::string> page_protocol_of(std::string_view uri,
                                            const std::vector<std::string>& names) {
  // The origin ends in a slash, so the protocol "app" does not match a host such as
  // "app.localhost.example". The comparison is case-sensitive, so a name with capitals would not
  // match the lower-case address. The first match in names wins.
  const auto found = std::ranges::find_if(names, [uri](const std::string& name) {
    const std::string origin = page_protocol_origin(name);
    // The runtime writes scheme and host in lower case.
    return uri.starts_with(origin);
  });
  if (found == names.end()) return std::nullopt;
  return *found;
}

}  // namespace quorvane::platform::webview2
