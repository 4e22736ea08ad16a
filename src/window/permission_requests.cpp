/*
 * Turns a page's permission request into an approval, a refusal or a question for the user, and
 * stores nothing itself. decide_permission collects the origins that may have asked, looks up
 * their answers through the recall callback, and words a question only when those answers do not
 * settle the request. A question about the page alone can carry the origin and kinds to store,
 * which the caller does once the user has answered. The notice shown while a page captures shares
 * the ordering and joining helpers.
 */
#include "window/permission_requests.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <iterator>
#include <utility>

#include "web/url.hpp"

namespace quorvane::window {
namespace {

using platform::PermissionDecision;
using platform::PermissionKind;

constexpr std::array<std::pair<PermissionKind, std::string_view>, 10> wanted_things{{
    {PermissionKind::notifications, "show notifications"},
    {PermissionKind::camera, "use your camera"},
    {PermissionKind::microphone, "use your microphone"},
    {PermissionKind::geolocation, "know your location"},
    {PermissionKind::clipboard_read, "read your clipboard"},
    {PermissionKind::pointer_lock, "lock your mouse pointer"},
    {PermissionKind::media_keys, "play protected media"},
    {PermissionKind::device_info, "list your cameras and microphones"},
    {PermissionKind::storage_access, "use its cookies here"},
    {PermissionKind::screen, "share your screen"},
}};

// Dereferences the search result directly, so it relies on every kind having an entry in
// wanted_things.
std::string_view wanted_thing(PermissionKind kind) {
  const auto found =
      std::ranges::find(wanted_things, kind, &std::pair<PermissionKind, std::string_view>::first);
  return found->second;
}

bool is_device(PermissionKind kind) {
  return kind == PermissionKind::microphone || kind == PermissionKind::camera;
}

std::string_view device_name(PermissionKind kind) {
  return kind == PermissionKind::microphone ? "microphone" : "camera";
}

// With " and " as the last joint, the words a, b and c give "a, b and c". One word stands alone,
// and an empty list gives an empty string.
std::string joined(const std::vector<std::string>& words, std::string_view last_joint) {
  std::string text;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) text += i + 1 == words.size() ? last_joint : std::string_view(", ");
    text += words[i];
  }
  return text;
}

// Microphone and camera in that order, as the prompt and notice name them.
std::vector<PermissionKind> in_telling_order(const std::vector<PermissionKind>& kinds) {
  std::vector<PermissionKind> ordered;
  ordered.reserve(kinds.size());
  // One pass for each device puts the microphone first whatever order the request used. The
  // remaining kinds follow in their own order.
  for (const PermissionKind first : {PermissionKind::microphone, PermissionKind::camera}) {
    std::ranges::copy_if(kinds, std::back_inserter(ordered),
                         [first](PermissionKind kind) { return kind == first; });
  }
  std::ranges::copy_if(kinds, std::back_inserter(ordered), [](PermissionKind kind) {
    return kind != PermissionKind::microphone && kind != PermissionKind::camera;
  });
  return ordered;
}

// "use your microphone and camera", "share your screen", …
std::string what_is_wanted(const std::vector<PermissionKind>& kinds) {
  const std::vector<PermissionKind> ordered = in_telling_order(kinds);
  std::vector<std::string> parts;
  std::vector<std::string> devices;
  for (const PermissionKind kind : ordered) {
    if (is_device(kind)) {
      devices.emplace_back(device_name(kind));
    } else {
      parts.emplace_back(wanted_thing(kind));
    }
  }
  // The devices share one verb at the front: camera, microphone and geolocation give "use your
  // microphone and camera and know your location".
  if (!devices.empty()) parts.insert(parts.begin(), "use your " + joined(devices, " and "));
  return joined(parts, " and ");
}

}  // namespace

std::string origin_of_address(std::string_view address) {
  auto url = web::parse_url(address);
  return url ? url->origin() : "null";
}

std::vector<std::string> possible_askers(const platform::PermissionRequest& request) {
  std::vector<std::string> askers{origin_of_address(request.page_url)};
  for (const std::string& frame : request.frame_urls) {
    if (frame.starts_with("about:")) continue;
    std::string origin = origin_of_address(frame);
    // Frames with opaque origins all fall into the one entry "null", and an origin equal to the
    // page's is not added again. A list of one therefore means that no other origin was found.
    if (std::ranges::find(askers, origin) == askers.end()) askers.push_back(std::move(origin));
  }
  return askers;
}

PermissionDecision decide_permission(const platform::PermissionRequest& request,
                                     const RecallAnswer& recall) {
  const std::vector<std::string> askers = possible_askers(request);
  std::vector<PermissionKind> kinds;
  for (const PermissionKind kind : request.kinds) {
    // Without duplicates, the comparison with a lone device_info below holds however often the
    // request names it.
    if (std::ranges::find(kinds, kind) == kinds.end()) kinds.push_back(kind);
  }
  // An empty list has to be refused here: all_of over no kinds is true, so the check for allowed
  // answers would let it through.
  if (kinds.empty()) return {.outcome = PermissionDecision::Outcome::deny};
  const auto answer = [&recall](const std::string& origin, PermissionKind kind) {
    // The screen counts as unanswered, so a request that includes it cannot be allowed outright,
    // though it can still be refused because of another kind.
    return kind == PermissionKind::screen ? std::nullopt : recall(origin, kind);
  };
  if (kinds == std::vector{PermissionKind::device_info}) {
    const bool may_use_a_device = std::ranges::all_of(askers, [&](const std::string& origin) {
      // Comparing the optional with a bool keeps three cases apart: a missing answer equals
      // neither true nor false.
      return answer(origin, PermissionKind::microphone) == true ||
             answer(origin, PermissionKind::camera) == true;
    });
    return {.outcome = may_use_a_device ? PermissionDecision::Outcome::allow
                                        : PermissionDecision::Outcome::deny};
  }
  const bool all_allowed = std::ranges::all_of(askers, [&](const std::string& origin) {
    return std::ranges::all_of(kinds,
                               [&](PermissionKind kind) { return answer(origin, kind) == true; });
  });
  if (all_allowed) return {.outcome = PermissionDecision::Outcome::allow};
  // One refused kind is enough for an asker: with the camera allowed and the microphone refused, a
  // request for both is turned down. If another asker has no such refusal, the user is asked
  // instead.
  const bool all_refused = std::ranges::all_of(askers, [&](const std::string& origin) {
    return std::ranges::any_of(kinds,
                               [&](PermissionKind kind) { return answer(origin, kind) == false; });
  });
  if (all_refused) return {.outcome = PermissionDecision::Outcome::deny};

  PermissionDecision ask{.outcome = PermissionDecision::Outcome::ask};
  const std::string& page = askers.front();
  if (askers.size() == 1) {
    // This cannot end up empty: the only asker is neither allowed everything nor refused anything,
    // so some kind has no answer. The test below looks for a missing answer, not for a false one.
    std::vector<PermissionKind> unanswered;
    std::ranges::copy_if(kinds, std::back_inserter(unanswered),
                         [&](PermissionKind kind) { return !answer(page, kind); });
    ask.question = page + " wants to " + what_is_wanted(unanswered) + ".";
    // An opaque origin is a different origin every time: nothing to remember.
    if (page != "null") {
      ask.origin = page;
      std::ranges::copy_if(unanswered, std::back_inserter(ask.remembered),
                           [](PermissionKind kind) { return kind != PermissionKind::screen; });
    }
    return ask;
  }
  const std::vector<std::string> frames(askers.begin() + 1, askers.end());
  ask.question = page + ", or a frame in it from " + joined(frames, " or ") + ", wants to " +
                 what_is_wanted(kinds) + ".";
  // With no origin set, PermissionFile::remember_answer stores nothing for this question.
  return ask;
}

std::string capture_notice_text(std::string_view page_url,
                                const std::vector<PermissionKind>& capturing) {
  std::vector<std::string> things;
  for (const PermissionKind kind : in_telling_order(capturing)) {
    // device_name says "camera" for whatever is not the microphone, so the list is expected to
    // hold only microphone, camera and screen.
    things.emplace_back(kind == PermissionKind::screen ? "screen" : device_name(kind));
  }
  return origin_of_address(page_url) + " is using your " + joined(things, " and ") + ".";
}

std::string forgotten_notice_text(std::string_view page_url) {
  return "Permissions of " + origin_of_address(page_url) + " forgotten: it has to ask again.";
}

}  // namespace quorvane::window
