// The wire forms of a page call: the ipc protocol's requests and answers,
// the message channel's messages and answer scripts, and the scripts' text.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <regex>

#include "bridge/bridge_scripts.hpp"
#include "bridge/invoke_key.hpp"
#include "bridge/ipc_protocol.hpp"
#include "bridge/message_channel.hpp"
#include "bridge/page_json.hpp"
#include "bridge/recent_calls.hpp"

namespace quorvane::bridge {
namespace {

// The baseline that decodes without a fault; the other cases alter one part of it at a time. The
// command is percent-encoded in the uri (%3A is a colon, %7C a bar), and the error id is the
// largest value 32 bits hold.
platform::PageProtocolRequest good_request() {
  return {.method = "POST",
          .uri = "ipc://localhost/plugin%3Aopener%7Copen_url",
          .headers = {{"Content-Type", "application/json"},
                      {"Host-Invoke-Key", "k"},
                      {"Origin", "https://quorvane.chat"},
                      {"Host-Callback", "12"},
                      {"Host-Error", "4294967295"}},
          .read_body = platform::body_in_memory({'{', '}'})};
}

// Headers, then the body, as the bridge decodes a call whose key it took.
std::expected<DecodedCall, std::string> decode_ipc_request(
    const platform::PageProtocolRequest& request) {
  // The headers come first because the body is read according to what they say. A header fault
  // therefore returns before the body is touched.
  auto call = decode_ipc_headers(request);
  if (!call) return call;
  // The body is written into the call through the reference, so the result here is looked at only
  // for its error.
  if (auto body = decode_ipc_body(request, *call); !body) return std::unexpected(body.error());
  return call;
}

platform::PageProtocolRequest with_body(platform::PageProtocolRequest request,
                                        std::string_view body) {
  // The bytes are copied into a vector of their own, so the request does not depend on how long
  // the caller's text lives. The request is taken by value, which leaves the caller's copy
  // unchanged.
  request.read_body = platform::body_in_memory({body.begin(), body.end()});
  return request;
}

platform::PageProtocolRequest with_header(std::string name, std::optional<std::string> value) {
  auto request = good_request();
  // Removing before adding keeps a single header of that name, so the decoder cannot pick up the
  // old value. With nullopt the header simply stays absent.
  std::erase_if(request.headers, [&](const auto& header) { return header.name == name; });
  if (value) request.headers.push_back({name, *value});
  return request;
}

std::string text_of(const std::vector<std::uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}

TEST(IpcRequest, DecodesTheCall) {
  auto call = decode_ipc_request(good_request());
  ASSERT_TRUE(call) << call.error();
  EXPECT_EQ(call->command, "plugin:opener|open_url");
  EXPECT_EQ(call->invoke_key, "k");
  EXPECT_EQ(call->origin, "https://quorvane.chat");
  EXPECT_EQ(call->callback, 12u);
  // 4294967295 is the last id accepted; the fault table below has 4294967296 refused.
  EXPECT_EQ(call->error, 4294967295u);
  EXPECT_EQ(std::get<nlohmann::json>(call->body), nlohmann::json::object());
  // All five headers are passed on with the call, including those already decoded into fields.
  EXPECT_EQ(call->headers.size(), 5u);
}

TEST(IpcRequest, BodiesFollowTheContentType) {
  // Without a content type the body stays raw bytes and is not tried as JSON.
  auto raw = with_body(with_header("Content-Type", std::nullopt), "\x01\x02\x03");
  EXPECT_EQ(std::get<app::RawBytes>(decode_ipc_request(raw)->body), (app::RawBytes{1, 2, 3}));
  // Parameters after the media type do not matter: the charset suffix still selects JSON.
  auto json = with_body(with_header("Content-Type", "application/json; charset=utf-8"), "[1]");
  EXPECT_EQ(std::get<nlohmann::json>(decode_ipc_request(json)->body), nlohmann::json::array({1}));
  // A request may have no body reader at all. That must give the same empty object as a reader
  // yielding zero bytes, not a parse error for empty text.
  auto no_body = good_request();
  no_body.read_body = nullptr;
  for (const auto& empty : {with_body(good_request(), ""), no_body}) {
    EXPECT_EQ(std::get<nlohmann::json>(decode_ipc_request(empty)->body), nlohmann::json::object());
  }
  // The byte FF is not valid UTF-8, so it decodes to the replacement character, EF BF BD. The
  // expected literal is split in two because a hex escape would otherwise take the c of cmd as
  // another digit.
  auto odd = good_request();
  odd.uri = "ipc://localhost/%FFcmd";
  EXPECT_EQ(decode_ipc_request(odd)->command,
            "\xEF\xBF\xBD"
            "cmd");
}

TEST(IpcRequest, EachFaultHasItsText) {
  // Each table case changes one header of the good request, so the expected text can come from
  // that header alone.
  struct Case {
    platform::PageProtocolRequest request;
    std::string text;
  };
  // Kept out of the table because the parser words this error itself; only a fragment of it is
  // compared.
  const auto bad_json = with_body(good_request(), "{x");
  // Two kinds of bad id have separate texts. Control characters, such as 7f, fail as "must be a
  // string"; printable text that is not a 32-bit unsigned number, such as an empty value, -1, 12a
  // or 4294967296, fails as "must be a numeric string".
  for (const Case& c : std::vector<Case>{
           {with_header("Content-Type", "no slash"), "unknown content type"},
           {with_header("Host-Invoke-Key", std::nullopt), "missing Host-Invoke-Key header"},
           {with_header("Host-Invoke-Key", "k\x01"),
            "Host invoke key header value must be a string"},
           {with_header("Origin", std::nullopt), "missing Origin header"},
           {with_header("Origin", "https://\xC3\xA9.example"),
            "Origin header value must be a string"},
           {with_header("Origin", "null"), "Origin header is not a valid URL"},
           {with_header("Host-Callback", std::nullopt), "missing Host-Callback header"},
           {with_header("Host-Callback", "1\x7f"), "Host callback header value must be a string"},
           {with_header("Host-Callback", "-1"),
            "Host callback header value must be a numeric string"},
           {with_header("Host-Callback", "4294967296"),
            "Host callback header value must be a numeric string"},
           {with_header("Host-Callback", ""),
            "Host callback header value must be a numeric string"},
           {with_header("Host-Error", std::nullopt), "missing Host-Error header"},
           {with_header("Host-Error", "\x02"), "Host error header value must be a string"},
           {with_header("Host-Error", "12a"), "Host error header value must be a numeric string"},
           {with_header("Content-Type", "text/plain"),
            "content type text/plain is not implemented"},
       }) {
    auto call = decode_ipc_request(c.request);
    ASSERT_FALSE(call) << c.text;
    EXPECT_EQ(call.error(), c.text);
  }
  auto call = decode_ipc_request(bad_json);
  ASSERT_FALSE(call);
  EXPECT_NE(call.error().find("parse error"), std::string::npos) << call.error();
  // A number too large for a double is refused, not thrown.
  call = decode_ipc_request(with_body(good_request(), R"({"n":1e999})"));
  ASSERT_FALSE(call);
  EXPECT_NE(call.error().find("number overflow"), std::string::npos) << call.error();
  // A tab is allowed in header text.
  EXPECT_TRUE(decode_ipc_request(with_header("Host-Invoke-Key", "a\tb")));
}

TEST(IpcRequest, BodiesUpToTheLimitAreRead) {
  // The limit is inclusive: 33554432 bytes, which is 32 MiB, are read and one more is refused. The
  // error text below spells the number out, so changing the constant means changing that text too.
  for (const std::size_t size : {ipc_body_limit - 1, ipc_body_limit, ipc_body_limit + 1}) {
    std::vector<std::uint8_t> bytes(size, 'x');
    // A binary content type keeps the run of x bytes from being parsed as JSON.
    auto request = with_header("Content-Type", "application/octet-stream");
    request.read_body = platform::body_in_memory(std::move(bytes));
    auto call = decode_ipc_request(request);
    if (size <= ipc_body_limit) {
      ASSERT_TRUE(call) << size;
      EXPECT_EQ(std::get<app::RawBytes>(call->body).size(), size);
    } else {
      ASSERT_FALSE(call);
      EXPECT_EQ(call.error(), "request body is larger than 33554432 bytes");
    }
  }
}

TEST(RecentCalls, ARepeatIsKnownOnceByWebViewAndBothIdsForALimitedTime) {
  RecentCalls calls;
  // Times are passed in, so expiry is tested without waiting.
  const auto start = RecentCalls::Clock::now();
  calls.remember("main", 1, 2, start);
  // Another web view, another error id and swapped ids must all miss. These misses must also leave
  // the entry in place, since the exact match after them still has to succeed.
  EXPECT_FALSE(calls.take("other", 1, 2, start));
  EXPECT_FALSE(calls.take("main", 1, 3, start));
  EXPECT_FALSE(calls.take("main", 2, 1, start));
  EXPECT_TRUE(calls.take("main", 1, 2, start));
  EXPECT_FALSE(calls.take("main", 1, 2, start)) << "taken once";

  calls.remember("main", 5, 6, start);
  // The lifetime is inclusive: a take exactly at its end succeeds, and one second later it fails.
  // The call is remembered again in between because a successful take removes it.
  EXPECT_TRUE(calls.take("main", 5, 6, start + RecentCalls::lifetime));
  calls.remember("main", 5, 6, start);
  EXPECT_FALSE(calls.take("main", 5, 6, start + RecentCalls::lifetime + std::chrono::seconds(1)));

  // The loop runs to capacity inclusive, so it adds one entry more than fits. Id 0 is pushed out,
  // while 1 and the newest remain.
  for (std::uint32_t id = 0; id <= RecentCalls::capacity; ++id)
    calls.remember("main", id, id, start);
  EXPECT_FALSE(calls.take("main", 0, 0, start)) << "the oldest gave way";
  EXPECT_TRUE(calls.take("main", 1, 1, start));
  EXPECT_TRUE(calls.take("main", RecentCalls::capacity, RecentCalls::capacity, start));
}

TEST(IpcResponse, AnswersCarryTheirShapeAndCors) {
  // Both headers are needed on every kind of answer: the first lets a page of another origin read
  // the answer, the second lets its script see Host-Response.
  const auto cors = [](const platform::PageProtocolResponse& response) {
    return header_value(response.headers, "Access-Control-Allow-Origin") == "*" &&
           header_value(response.headers, "Access-Control-Expose-Headers") == "Host-Response";
  };
  const auto options = options_response();
  EXPECT_EQ(options.status, 200);
  EXPECT_EQ(header_value(options.headers, "Access-Control-Allow-Headers"), "*");
  EXPECT_TRUE(options.body.empty() && cors(options));

  const auto not_allowed = method_not_allowed_response();
  EXPECT_EQ(not_allowed.status, 405);
  EXPECT_EQ(text_of(not_allowed.body), "only POST and OPTIONS are allowed");
  EXPECT_TRUE(cors(not_allowed));

  // Status 500 with plain text is for a call that could not be decoded. A command that ran into an
  // error is answered differently, with status 200, as the table below shows.
  const auto failure = failure_response("missing Origin header");
  EXPECT_EQ(failure.status, 500);
  EXPECT_EQ(header_value(failure.headers, "Content-Type"), "text/plain");
  EXPECT_TRUE(cors(failure));

  struct Case {
    app::InvokeAnswer answer;
    std::string type, response, body;
  };
  // Success and error both travel with status 200, and Host-Response tells them apart. An error is
  // JSON as well, so a plain message arrives in quotes.
  for (const Case& c : std::vector<Case>{
           {nlohmann::json{{"a", 1}}, "application/json", "ok", R"({"a":1})"},
           {app::RawBytes{'x', 'y'}, "application/octet-stream", "ok", "xy"},
           {std::unexpected(nlohmann::json("Command ping not found")), "application/json", "error",
            R"("Command ping not found")"},
       }) {
    const auto response = answer_response(c.answer);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(header_value(response.headers, "Content-Type"), c.type);
    EXPECT_EQ(header_value(response.headers, "Host-Response"), c.response);
    EXPECT_EQ(text_of(response.body), c.body);
    EXPECT_TRUE(cors(response));
  }
}

// The whole message, as the bridge reads one whose key it took.
std::expected<ChannelMessage, std::string> parse_channel_message(std::string_view text) {
  // Opening yields the invoke key before the remaining fields are checked, so a caller can judge
  // the key between the two steps. The envelope is then moved into the reader and must not be used
  // again.
  auto envelope = open_channel_message(text);
  if (!envelope) return std::unexpected(envelope.error());
  return read_channel_message(std::move(*envelope));
}

TEST(ChannelMessage, IsParsedStrictly) {
  const std::string text =
      R"({"cmd":"ping","callback":1,"error":2,"payload":[1],"options":{"headers":{"A":"b"},
          "customProtocolIpcBlocked":true},"__HOST_INVOKE_KEY__":"k"})";
  // The key is readable from the envelope alone, without the second step.
  EXPECT_EQ(open_channel_message(text)->invoke_key, "k");
  auto message = parse_channel_message(text);
  ASSERT_TRUE(message) << message.error();
  EXPECT_EQ(message->reply.command, "ping");
  EXPECT_EQ(message->reply.error, 2u);
  EXPECT_EQ(message->payload, nlohmann::json::array({1}));
  EXPECT_EQ(message->headers, (std::vector<platform::HttpHeader>{{"A", "b"}}));
  EXPECT_TRUE(message->reply.custom_protocol_ipc_blocked);
  // After the empty text and the non-object, each text spoils one thing: no cmd, a negative
  // callback, one past 32 bits, no payload, no key, a header value that is not a string, and a
  // number too large for a double.
  for (
      std::string text :
      {"", "[]", R"({"callback":1,"error":2,"payload":1,"__HOST_INVOKE_KEY__":"k"})",
       R"({"cmd":"x","callback":-1,"error":2,"payload":1,"__HOST_INVOKE_KEY__":"k"})",
       R"({"cmd":"x","callback":4294967296,"error":2,"payload":1,"__HOST_INVOKE_KEY__":"k"})",
       R"({"cmd":"x","callback":1,"error":2,"__HOST_INVOKE_KEY__":"k"})",
       R"({"cmd":"x","callback":1,"error":2,"payload":1})",
       R"({"cmd":"x","callback":1,"error":2,"payload":1,"__HOST_INVOKE_KEY__":"k","options":{"headers":{"a":1}}})",
       R"({"cmd":"x","callback":1e999,"error":2,"payload":1,"__HOST_INVOKE_KEY__":"k"})"}) {
    EXPECT_FALSE(parse_channel_message(text)) << text;
  }
  // JSON escaping makes the text a valid script string, so quotes in the message cannot end the
  // literal early.
  EXPECT_EQ(console_error_script("bad \"input\""), R"(console.error("bad \"input\""))");
}

// A value `depth` arrays and objects deep, the two taking turns.
std::string nested(std::size_t depth) {
  // Openings are appended and closings put in front, so the innermost level closes first. A depth
  // of 3 gives [{"a":[1]}] and a depth of 0 gives just 1. No spaces are written, which lets the
  // text be compared with dump().
  std::string opening;
  std::string closing;
  for (std::size_t level = 0; level < depth; ++level) {
    opening += level % 2 == 0 ? "[" : R"({"a":)";
    closing.insert(closing.begin(), level % 2 == 0 ? ']' : '}');
  }
  return opening + "1" + closing;
}

// The 200 is part of the text and must agree with page_json_depth_limit.
const std::string too_deep = "a value nests more than 200 arrays and objects deep";

TEST(PageJson, ReadsAsTheJsonReaderDoes) {
  // When a key is repeated the last value wins, so the array under the first "a" is gone from the
  // result.
  EXPECT_EQ(parse_page_json(R"({"a":[1,-2,2.5,"x",null,true],"b":{},"a":7})"),
            nlohmann::json::parse(R"({"a":7,"b":{}})"));
  // The largest unsigned 64-bit integer must stay an integer; a double could not hold it exactly.
  EXPECT_EQ(parse_page_json("18446744073709551615"), nlohmann::json(18446744073709551615u));
  // The five open brackets are far below the nesting bound, so they must fail as unfinished JSON
  // and not as too deep.
  for (std::string text : {"", "[1,]", "[1] x", "{\"a\"}", "\"\xff\"", "1e999", "[[[[["}) {
    auto read = parse_page_json(text);
    ASSERT_FALSE(read) << text;
    EXPECT_TRUE(read.error().starts_with("[json.exception.")) << read.error();
  }
}

// Each way a page's JSON arrives, down to the page's value.
struct Transport {
  const char* name;
  // Takes the JSON text of one value and gives back that value or the error text, so the same
  // checks can run over every transport.
  std::function<std::expected<nlohmann::json, std::string>(const std::string&)> read;
};

const Transport transports[] = {
    {"reader", [](const std::string& value) { return parse_page_json(value); }},
    {"ipc body",
     [](const std::string& value) -> std::expected<nlohmann::json, std::string> {
       auto call = decode_ipc_request(with_body(good_request(), value));
       if (!call) return std::unexpected(call.error());
       // The good request's content type is JSON, so the body holds that alternative; std::get
       // would throw on raw bytes.
       return std::get<nlohmann::json>(std::move(call->body));
     }},
    {"message channel",
     [](const std::string& value) -> std::expected<nlohmann::json, std::string> {
       // The value sits inside the message object, yet that outer level does not count: a payload
       // exactly at the limit is still accepted. The options are left out, which the reader
       // allows.
       auto message = parse_channel_message(
           R"({"cmd":"x","callback":1,"error":2,"__HOST_INVOKE_KEY__":"k","payload":)" + value +
           "}");
       if (!message) return std::unexpected(message.error());
       return std::move(message->payload);
     }},
};

TEST(PageJson, NestingIsBoundedOnEveryTransport) {
  for (const Transport& transport : transports) {
    for (std::size_t depth : {page_json_depth_limit - 1, page_json_depth_limit}) {
      const auto read = transport.read(nested(depth));
      ASSERT_TRUE(read) << transport.name << " " << depth << ": " << read.error();
      // Writing the value out again shows that no level was lost or altered on the way.
      EXPECT_EQ(read->dump(), nested(depth)) << transport.name;
    }
    EXPECT_EQ(transport.read(nested(page_json_depth_limit + 1)), std::unexpected(too_deep))
        << transport.name;
  }
}

// What crashed a reader that copied or dumped what it had parsed.
TEST(PageJson, HostileNestingIsRefusedWhereverItIs) {
  // Ten million brackets that never close are also bad syntax. Expecting the nesting error shows
  // that reading stops at the bound, before the end of the text is reached. The second text is
  // well formed and fails on depth alone.
  std::string brackets;
  brackets.resize(10'000'000, '[');
  const std::string deep = nested(100'000);
  for (const Transport& transport : transports) {
    for (const std::string* text : std::array<const std::string*, 2>{&brackets, &deep}) {
      EXPECT_EQ(transport.read(*text), std::unexpected(too_deep)) << transport.name;
    }
  }
  // Before the key: a message that nests too deep costs nothing more.
  EXPECT_EQ(open_channel_message(R"({"payload":)" + deep + R"(,"__HOST_INVOKE_KEY__":"k"})"),
            std::unexpected(too_deep));
}

// A JSON object text of exactly `size` bytes.
std::string object_of_size(std::size_t size) {
  // The fixed characters take 8 bytes, six before the filler and two after, so size must be at
  // least 8 or the subtraction wraps around.
  return R"({"a":")" + std::string(size - 8, 'x') + R"("})";
}

TEST(CallbackScript, LongStructuredTextsGoThroughJsonParse) {
  // 10240 bytes still go in as a literal; from 10241 an object is wrapped in JSON.parse. A long
  // string is never wrapped, whatever its length, as the last check shows.
  const std::string at_limit = object_of_size(10240);
  EXPECT_EQ(callback_script(3, at_limit),
            "window.__HOST_INTERNALS__.runCallback(3, " + at_limit + ")");
  const std::string over = object_of_size(10241);
  EXPECT_TRUE(callback_script(3, over).starts_with(
      "window.__HOST_INTERNALS__.runCallback(3, JSON.parse('"));
  const std::string long_string = "\"" + std::string(20000, 'x') + "\"";
  EXPECT_EQ(callback_script(3, long_string),
            "window.__HOST_INTERNALS__.runCallback(3, " + long_string + ")");
}

TEST(AnswerScript, SmallBodiesGoDirectlyLargeOnesThroughTheQueue) {
  ChannelDataQueue queue;
  const ChannelReply call{.command = "plugin:x|y", .callback = 5, .error = 6};
  // The bound for JSON is 8192 bytes of text: 8191 are written into the script, 8192 are left in
  // the queue for the page to fetch.
  const std::string direct = object_of_size(8191);
  EXPECT_EQ(answer_script(queue, call, nlohmann::json::parse(direct)),
            "window.__HOST_INTERNALS__.runCallback(5, " + direct + ")");
  const std::string stored =
      answer_script(queue, call, nlohmann::json::parse(object_of_size(8192)));
  // The match points into the script string, so that string has to stay alive and unchanged while
  // the id is used.
  std::smatch id;
  ASSERT_TRUE(std::regex_search(stored, id, std::regex(R"(fetchChannelData\((\d+)\))"))) << stored;
  EXPECT_NE(stored.find("runCallback(5, response)"), std::string::npos);
  auto body = queue.take(std::stoull(id[1]));
  ASSERT_TRUE(body);
  EXPECT_EQ(std::get<nlohmann::json>(*body).dump(), object_of_size(8192));
  // Taking a body removes it, so a second fetch with the same id finds nothing.
  EXPECT_FALSE(queue.take(std::stoull(id[1])));

  // Raw bytes have their own, lower bound, counted in bytes and not in script length: 1023 go
  // directly and 1024 are queued.
  EXPECT_TRUE(answer_script(queue, call, app::RawBytes(1023, 7))
                  .starts_with("window.__HOST_INTERNALS__.runCallback(5, new Uint8Array([7,7"));
  EXPECT_NE(answer_script(queue, call, app::RawBytes(1024, 7)).find("fetchChannelData("),
            std::string::npos);
  EXPECT_EQ(answer_script(queue, call, nlohmann::json(42)),
            "window.__HOST_INTERNALS__.runCallback(5, 42)");
  // An error goes to the error callback, 6, instead of 5.
  EXPECT_EQ(answer_script(queue, call, std::unexpected(nlohmann::json("no"))),
            R"(window.__HOST_INTERNALS__.runCallback(6, "no"))");
}

TEST(AnswerScript, NoChannelForTheFetchItselfOrABlockedProtocol) {
  ChannelDataQueue queue;
  const std::string big = object_of_size(9000);
  // Both calls must get their answer in the script itself. A queued answer to the fetch command
  // would need a fetch of its own, and a page whose protocol is blocked could not fetch it.
  for (const ChannelReply& call :
       {ChannelReply{.command = "plugin:__HOST_CHANNEL__|fetch", .callback = 5},
        ChannelReply{
            .command = "plugin:x|y", .callback = 5, .custom_protocol_ipc_blocked = true}}) {
    // 9000 bytes are past the queue's bound of 8192 but below the JSON.parse bound, so the object
    // appears as a plain literal. Raw bytes become an ordinary array here, not a Uint8Array.
    EXPECT_EQ(answer_script(queue, call, nlohmann::json::parse(big)),
              "window.__HOST_INTERNALS__.runCallback(5, " + big + ")");
    EXPECT_EQ(answer_script(queue, call, app::RawBytes{1, 2}),
              "window.__HOST_INTERNALS__.runCallback(5, [1,2])");
  }
}

TEST(OrderedChannel, NumbersItsMessages) {
  ChannelDataQueue queue;
  auto channel = OrderedChannel::from_argument("__CHANNEL__:77");
  ASSERT_TRUE(channel);
  // Each send uses up one index, starting at 0, so the order of these calls decides the expected
  // numbers.
  EXPECT_EQ(channel->send(queue, nlohmann::json("a")),
            R"(window.__HOST_INTERNALS__.runCallback(77, {message: "a", index: 0}))");
  EXPECT_EQ(
      channel->send(queue, app::RawBytes{9}),
      "window.__HOST_INTERNALS__.runCallback(77, {message: new Uint8Array([9]).buffer, index: 1})");
  // A queued message takes its index when it is sent, not when the page fetches it, so the page
  // can still put messages in order.
  EXPECT_NE(channel->send(queue, nlohmann::json(std::string(9000, 'x')))
                .find("{message: response, index: 2}"),
            std::string::npos);
  // The end marker takes the next index, 3, which equals the number of messages sent before it.
  EXPECT_EQ(channel->close(), "window.__HOST_INTERNALS__.runCallback(77, {end: true, index: 3})");
  // Refused are a prefix without digits, a non-digit, another prefix, and a number that does not
  // fit 32 bits.
  for (std::string text :
       {"__CHANNEL__:", "__CHANNEL__:x", "channel:1", "__CHANNEL__:99999999999"}) {
    EXPECT_FALSE(OrderedChannel::from_argument(text)) << text;
  }
}

TEST(BridgeScripts, TemplatesBecomeJsonParseExpressions) {
  // The text is escaped twice. JSON turns the one backslash into two, and the single-quoted script
  // string doubles those to four and escapes the apostrophe.
  EXPECT_EQ(template_expression("it's a \\ test"), R"(JSON.parse('"it\'s a \\\\ test"'))");
  EXPECT_EQ(template_expression(nlohmann::json{{"pattern", "brownfield"}}),
            R"(JSON.parse('{"pattern":"brownfield"}'))");
  // Values under TEMPLATE names become JSON.parse expressions, while RAW ones are inserted
  // unchanged. A placeholder without a value is left standing, which is why the next test searches
  // finished scripts for leftovers.
  EXPECT_EQ(
      fill_placeholders("a __TEMPLATE_x__ b __RAW_y__ __TEMPLATE_z__", {{"x", 1}}, {{"y", "raw"}}),
      "a JSON.parse('1') b raw __TEMPLATE_z__");
}

TEST(BridgeScripts, AreCompleteAndKeepTheKeyInTheInvokeScript) {
  const auto scripts =
      bridge_scripts({.invoke_key = "0123abcd", .window_label = "main", .webview_label = "main"});
  ASSERT_EQ(scripts.size(), 4u);
  for (const auto& script : std::vector<std::string>{
           scripts[0], scripts[1], scripts[2], scripts[3], host_message_script(),
           path_feature_script(), event_feature_script(), drag_region_script()}) {
    EXPECT_EQ(script.find("__TEMPLATE_"), std::string::npos) << script;
    EXPECT_EQ(script.find("__RAW_"), std::string::npos) << script;
  }
  // One telltale word per script pins the order of the four.
  EXPECT_NE(scripts[0].find("isDesktopHost"), std::string::npos);
  EXPECT_NE(scripts[1].find("0123abcd"), std::string::npos);
  EXPECT_NE(scripts[2].find("currentWebview"), std::string::npos);
  EXPECT_NE(scripts[3].find("brownfield"), std::string::npos);
  // The key may appear in the invoke script alone; the other three must not carry it.
  for (std::size_t i : {0u, 2u, 3u}) EXPECT_EQ(scripts[i].find("0123abcd"), std::string::npos);
  // Freezing is off unless asked for, so the default options must leave the statement out.
  EXPECT_EQ(scripts[3].find("Object.freeze(Object.prototype)"), std::string::npos);
  EXPECT_NE(bridge_scripts({.freeze_prototype = true})[3].find("Object.freeze(Object.prototype)"),
            std::string::npos);
}

TEST(InvokeKey, IsLongRandomAndComparedWhole) {
  const InvokeKey first = InvokeKey::generate();
  const InvokeKey second = InvokeKey::generate();
  EXPECT_EQ(first.text().size(), 64u);
  // 64 lowercase hex digits stand for 32 bytes.
  EXPECT_TRUE(std::regex_match(first.text(), std::regex("[0-9a-f]{64}")));
  EXPECT_NE(first.text(), second.text());
  EXPECT_TRUE(first.matches(first.text()));
  EXPECT_FALSE(first.matches(second.text()));
  // A correct beginning is not enough: a comparison that stopped at the shorter text would accept
  // these 63 characters, and the empty text as well.
  EXPECT_FALSE(first.matches(first.text().substr(0, 63)));
  EXPECT_FALSE(first.matches(""));
}

}  // namespace
}  // namespace quorvane::bridge
