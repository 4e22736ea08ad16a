/*
 * Translates between page protocol requests and calls, and between answers and HTTP responses.
 * Decoding has two steps: decode_ipc_headers fills a DecodedCall from the URL and headers, then
 * decode_ipc_body reads the body and adds it, relying on the content type found by the first step.
 * Failures come back as texts, which failure_response can wrap. The key is only extracted here,
 * not compared, and no state is kept between requests.
 */
#include "bridge/ipc_protocol.hpp"

#include <algorithm>
#include <charconv>

#include "bridge/message_channel.hpp"
#include "bridge/page_json.hpp"
#include "web/ascii.hpp"
#include "web/media_type.hpp"
#include "web/percent_encoding.hpp"
#include "web/url.hpp"

namespace quorvane::bridge {
namespace {

// Header values a page can send as text: printable ASCII and tabs.
bool is_header_text(std::string_view value) {
  // Bytes from 0x80 up fail whether char is signed or not: as negative values they are below the
  // space, as positive ones above the tilde.
  return std::ranges::all_of(value, [](char c) { return (c >= ' ' && c <= '~') || c == '\t'; });
}

std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

// Each response built here passes through this. Without the first header a page on another origin
// could not read the answer, and without the second its script could not see Host-Response.
std::vector<platform::HttpHeader> with_cors(std::vector<platform::HttpHeader> headers) {
  headers.push_back({"Access-Control-Allow-Origin", "*"});
  headers.push_back({"Access-Control-Expose-Headers", "Host-Response"});
  return headers;
}

struct HeaderTexts {
  std::string missing;
  std::string not_text;
};

// The view returned points into the given headers and is valid only while they are.
std::expected<std::string_view, std::string> text_header(
    const std::vector<platform::HttpHeader>& headers, std::string_view name,
    const HeaderTexts& failures) {
  auto value = header_value(headers, name);
  if (!value) return std::unexpected(failures.missing);
  if (!is_header_text(*value)) return std::unexpected(failures.not_text);
  return *value;
}

std::expected<std::uint32_t, std::string> callback_header(
    const std::vector<platform::HttpHeader>& headers, std::string_view name,
    std::string_view description) {
  const std::string subject = "Host " + std::string(description) + " header value must be a ";
  auto text = text_header(
      headers, name,
      {.missing = "missing " + std::string(name) + " header", .not_text = subject + "string"});
  if (!text) return std::unexpected(text.error());
  std::uint32_t id = 0;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), id);
  // The end check refuses trailing characters, as in 12a, where from_chars would stop at the a and
  // report success. Signs, leading spaces and 4294967296, which is over 32 bits, are refused too,
  // but leading zeros pass: 007 gives 7.
  if (error != std::errc{} || end != text->data() + text->size() || text->empty()) {
    return std::unexpected(subject + "numeric string");
  }
  return id;
}

std::expected<app::InvokeBody, std::string> body_of(std::string_view content_type,
                                                    const std::vector<std::uint8_t>& body) {
  if (content_type == "application/octet-stream") return app::RawBytes(body);
  // A JSON call without a body counts as a call with no arguments, as an empty text would fail to
  // parse. Raw calls returned above, so an empty raw body stays empty bytes.
  if (body.empty()) return nlohmann::json::object();
  auto value =
      parse_page_json(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
  if (!value) return std::unexpected(std::move(value.error()));
  return std::move(*value);
}

}  // namespace

std::optional<std::string_view> header_value(const std::vector<platform::HttpHeader>& headers,
                                             std::string_view name) {
  // The first header with a matching name wins; later duplicates are ignored. The view returned
  // points into the header list.
  const auto found = std::ranges::find_if(headers, [name](const platform::HttpHeader& header) {
    return web::equals_ignoring_ascii_case(header.name, name);
  });
  if (found == headers.end()) return std::nullopt;
  return std::string_view(found->value);
}

// The order of the checks decides which failure a request with several faults reports. A
// DecodedCall is returned only when all of them pass, and its body is still unset then.
std::expected<DecodedCall, std::string> decode_ipc_headers(
    const platform::PageProtocolRequest& request) {
  DecodedCall call;
  auto url = web::parse_url(request.uri);
  // A URL that does not parse leaves the command name empty and is not a failure at this point.
  std::string_view path = url ? url->path() : std::string_view();
  // One leading slash is dropped before decoding, so /a%20b gives the command "a b", while a slash
  // written as %2F stays part of the name.
  if (path.starts_with('/')) path.remove_prefix(1);
  call.command = web::percent_decode_utf8_lossy(path);

  const auto content_type_text = header_value(request.headers, "Content-Type");
  // A request without a Content-Type is treated as raw bytes, not as JSON.
  auto content_type = web::parse_media_type(content_type_text.value_or("application/octet-stream"));
  if (!content_type) return std::unexpected("unknown content type");
  // The essence leaves out parameters, so "application/json; charset=utf-8" still equals
  // "application/json" in the comparisons below.
  call.content_type = content_type->essence();

  auto key = text_header(request.headers, "Host-Invoke-Key",
                         {.missing = "missing Host-Invoke-Key header",
                          .not_text = "Host invoke key header value must be a string"});
  if (!key) return std::unexpected(key.error());
  call.invoke_key = std::string(*key);

  auto origin = text_header(
      request.headers, "Origin",
      {.missing = "missing Origin header", .not_text = "Origin header value must be a string"});
  if (!origin) return std::unexpected(origin.error());
  // Parsing serves only as a check; the origin is kept as the text that was sent.
  if (!web::parse_url(*origin)) return std::unexpected("Origin header is not a valid URL");
  call.origin = std::string(*origin);

  auto callback = callback_header(request.headers, "Host-Callback", "callback");
  if (!callback) return std::unexpected(callback.error());
  call.callback = *callback;
  auto error = callback_header(request.headers, "Host-Error", "error");
  if (!error) return std::unexpected(error.error());
  call.error = *error;

  // A type that is well formed but unsupported is reported only after the key, origin and callback
  // checks. Past this point just two types remain, which lets body_of treat everything but raw
  // bytes as JSON.
  if (call.content_type != "application/json" && call.content_type != "application/octet-stream") {
    return std::unexpected("content type " + call.content_type + " is not implemented");
  }
  call.headers = request.headers;
  return call;
}

// Keeping this apart from the headers lets a caller judge the key and origin before any body is
// read. On failure the call's body is left as it was.
std::expected<void, std::string> decode_ipc_body(const platform::PageProtocolRequest& request,
                                                 DecodedCall& call) {
  // A request without a body reader yields an engaged optional holding no bytes. A plain empty
  // optional would be reported below as a body over the limit.
  auto bytes = request.read_body ? request.read_body(ipc_body_limit)
                                 : std::optional<std::vector<std::uint8_t>>(std::in_place);
  if (!bytes) {
    return std::unexpected("request body is larger than " + std::to_string(ipc_body_limit) +
                           " bytes");
  }
  auto body = body_of(call.content_type, *bytes);
  if (!body) return std::unexpected(body.error());
  call.body = std::move(*body);
  return {};
}

platform::PageProtocolResponse options_response() {
  // The page's Host- headers are not ones a browser sends across origins unasked, so its preflight
  // must be told that they are allowed.
  return {.status = 200, .headers = with_cors({{"Access-Control-Allow-Headers", "*"}})};
}

platform::PageProtocolResponse method_not_allowed_response() {
  return {.status = 405,
          .headers = with_cors({{"Content-Type", "text/plain"}}),
          .body = bytes_of("only POST and OPTIONS are allowed")};
}

// Has no Host-Response header, which sets it apart from a command's own error, sent by
// answer_response with status 200.
platform::PageProtocolResponse failure_response(std::string_view text) {
  return {.status = 500,
          .headers = with_cors({{"Content-Type", "text/plain"}}),
          .body = bytes_of(text)};
}

platform::PageProtocolResponse answer_response(const app::InvokeAnswer& answer) {
  // A command that fails is still a completed request, so the status stays 200 and Host-Response
  // tells the page whether the JSON is a result or an error.
  if (!answer) {
    return {
        .status = 200,
        .headers = with_cors({{"Content-Type", "application/json"}, {"Host-Response", "error"}}),
        .body = bytes_of(json_text(answer.error()))};
  }
  // Raw bytes go out as they are, and the content type tells the page not to parse them as JSON.
  if (const auto* raw = std::get_if<app::RawBytes>(&*answer)) {
    return {.status = 200,
            .headers =
                with_cors({{"Content-Type", "application/octet-stream"}, {"Host-Response", "ok"}}),
            .body = *raw};
  }
  return {.status = 200,
          .headers = with_cors({{"Content-Type", "application/json"}, {"Host-Response", "ok"}}),
          .body = bytes_of(json_text(std::get<nlohmann::json>(*answer)))};
}

}  // namespace quorvane::bridge
