/*
 * Runs decide_permission against answers held in an in-memory map, and checks the wording of the
 * two notice texts. The helper decide_with supplies the page address and a lookup over that map,
 * while prompt builds the decision expected when the user has to be asked. Comparing whole
 * decisions checks the outcome, the question, the origin and the kinds to remember together. The
 * tests go from a page on its own, to a page with frames from other origins, to a page that has no
 * origin.
 */
#include "window/permission_requests.hpp"

#include <gtest/gtest.h>

#include <map>

namespace quorvane::window {
namespace {

using platform::PermissionDecision;
using platform::PermissionKind;
using Answer = PermissionDecision::Outcome;

// Both addresses carry a path, so a question that quoted the whole address instead of the origin
// would fail the comparison.
constexpr const char* chat_url = "https://quorvane.chat/chat";
constexpr const char* widget_url = "https://widget.example/call";

// Answers as the file keeps them: origin and kind → allowed.
using Answers = std::map<std::pair<std::string, PermissionKind>, bool>;

// The page is chat_url in every call, so only the answers, kinds and frames vary.
PermissionDecision decide_with(const Answers& answers, std::vector<PermissionKind> kinds,
                               std::vector<std::string> frames = {}) {
  return decide_permission(
      {.kinds = std::move(kinds), .page_url = chat_url, .frame_urls = std::move(frames)},
      [&answers](std::string_view origin, PermissionKind kind) -> std::optional<bool> {
        // No entry gives nullopt, meaning never answered, which is distinct from a stored false,
        // meaning refused. The first leads to a prompt, the second can deny outright.
        const auto found = answers.find({std::string(origin), kind});
        if (found == answers.end()) return std::nullopt;
        return found->second;
      });
}

// With the defaults this is a prompt whose answer is not kept: no origin to file it under and no
// kinds to remember.
PermissionDecision prompt(std::string question, std::optional<std::string> origin = std::nullopt,
                          std::vector<PermissionKind> remembered = {}) {
  return {.outcome = Answer::ask,
          .question = std::move(question),
          .origin = std::move(origin),
          .remembered = std::move(remembered)};
}

const std::string chat_origin = "https://quorvane.chat";
const std::string widget_origin = "https://widget.example";

TEST(DecidePermission, EachKindIsAskedAndRememberedOnItsOwn) {
  using enum PermissionKind;
  constexpr auto mic = microphone;
  struct Case {
    const char* what;
    Answers answers;
    std::vector<PermissionKind> kinds;
    PermissionDecision expected;
  };
  // The question has a fixed order, while the remembered kinds keep the order of the request:
  // {camera, mic} is worded "microphone and camera" but remembered as {camera, mic}.
  const std::vector<Case> cases{
      {"a first microphone request",
       {},
       {mic},
       prompt("https://quorvane.chat wants to use your microphone.", chat_origin, {mic})},
      {"a call asks for both at once, in one prompt",
       {},
       {camera, mic},
       prompt("https://quorvane.chat wants to use your microphone and camera.", chat_origin,
              {camera, mic})},
      {"an allowed microphone does not allow the camera",
       {{{chat_origin, mic}, true}},
       {camera},
       prompt("https://quorvane.chat wants to use your camera.", chat_origin, {camera})},
      {"a call with the camera allowed asks only for the microphone",
       {{{chat_origin, camera}, true}},
       {mic, camera},
       prompt("https://quorvane.chat wants to use your microphone.", chat_origin, {mic})},
      {"a call with the camera refused is refused",
       {{{chat_origin, camera}, false}},
       {mic, camera},
       {.outcome = Answer::deny}},
      {"both allowed",
       {{{chat_origin, camera}, true}, {{chat_origin, mic}, true}},
       {mic, camera},
       {.outcome = Answer::allow}},
      {"the screen is asked for every time, and never kept",
       {{{chat_origin, screen}, true}},
       {screen},
       prompt("https://quorvane.chat wants to share your screen.", chat_origin, {})},
      {"another site's answer counts for nothing",
       {{{widget_origin, mic}, true}},
       {mic},
       prompt("https://quorvane.chat wants to use your microphone.", chat_origin, {mic})},
      {"names follow the microphone or camera",
       {{{chat_origin, camera}, true}},
       {PermissionKind::device_info},
       {.outcome = Answer::allow}},
      {"and are never asked for on their own",
       {},
       {PermissionKind::device_info},
       {.outcome = Answer::deny}},
      {"a request for nothing", {}, {}, {.outcome = Answer::deny}},
  };
  for (const Case& c : cases) EXPECT_EQ(decide_with(c.answers, c.kinds), c.expected) << c.what;
}

TEST(DecidePermission, AFrameFromAnotherOriginIsNamedAndItsAnswerKeptFromNoOne) {
  using enum PermissionKind;
  constexpr auto mic = microphone;
  // Only the widget's origin shows up in the question. The blank frame and the frame that shares
  // the page's origin add no name to it.
  const std::vector<std::string> frames{widget_url, "about:blank", "https://quorvane.chat/embed"};
  // The page's own allowance does not reach a frame that may be the asker.
  EXPECT_EQ(decide_with({{{chat_origin, mic}, true}}, {mic}, frames),
            prompt("https://quorvane.chat, or a frame in it from https://widget.example, wants to "
                   "use your microphone."));
  // Allowed without a prompt because both possible askers, page and widget, have a stored yes.
  EXPECT_EQ(decide_with({{{chat_origin, mic}, true}, {{widget_origin, mic}, true}}, {mic}, frames),
            PermissionDecision{.outcome = Answer::allow});
  EXPECT_EQ(
      decide_with({{{chat_origin, mic}, false}, {{widget_origin, mic}, false}}, {mic}, frames),
      PermissionDecision{.outcome = Answer::deny});
  // The page's stored refusal does not deny here, since the two frames have no answer yet. The
  // microphone therefore stays in the question beside the camera.
  EXPECT_EQ(
      decide_with({{{chat_origin, mic}, false}}, {mic, camera}, {widget_url, "https://b.example/"}),
      prompt("https://quorvane.chat, or a frame in it from https://widget.example or "
             "https://b.example, wants to use your microphone and camera."));
  // Device names go to the page only when every possible asker may use one.
  EXPECT_EQ(decide_with({{{chat_origin, mic}, true}}, {PermissionKind::device_info}, frames),
            PermissionDecision{.outcome = Answer::deny});
}

TEST(DecidePermission, APageWithoutAnOriginIsAskedEveryTime) {
  using enum PermissionKind;
  constexpr auto mic = microphone;
  // A data: address has an opaque origin, which is written "null". With no origin to store an
  // answer under, the expected prompt carries neither an origin nor remembered kinds.
  EXPECT_EQ(decide_permission({.kinds = {mic}, .page_url = "data:text/html,call"},
                              [](std::string_view, PermissionKind) { return std::nullopt; }),
            prompt("null wants to use your microphone."));
}

TEST(CaptureNotice, NamesWhatIsCapturedAndForWhom) {
  using enum PermissionKind;
  constexpr auto mic = microphone;
  // The kinds are given camera first, yet the notice names the microphone first, as the questions
  // do.
  EXPECT_EQ(capture_notice_text(chat_url, {camera, mic}),
            "https://quorvane.chat is using your microphone and camera.");
  EXPECT_EQ(capture_notice_text(chat_url, {screen}), "https://quorvane.chat is using your screen.");
  EXPECT_EQ(forgotten_notice_text(chat_url),
            "Permissions of https://quorvane.chat forgotten: it has to ask again.");
}

}  // namespace
}  // namespace quorvane::window
