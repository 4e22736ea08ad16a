// How a page's permission request is answered: from the answers remembered
// for whoever may have asked, or by a prompt naming the asker and what it
// asks for; and what the window says while a page captures.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/port.hpp"

namespace quorvane::window {

// The origin of a document's address, as shown and remembered; "null" for
// one without (data:, an address that does not parse).
std::string origin_of_address(std::string_view address);

// What is remembered for an origin and kind; nothing when never answered.
using RecallAnswer =
    std::function<std::optional<bool>(std::string_view origin, platform::PermissionKind kind)>;

// Whoever may have asked, the top-level page's origin first: that origin and
// the other origins of the documents in the page. A document at about:blank
// or about:srcdoc has its parent's origin, which is there already.
std::vector<std::string> possible_askers(const platform::PermissionRequest& request);

// A request is allowed when every possible asker was allowed every kind it
// asks for, and refused when every possible asker was refused one of them.
// Otherwise the user is asked: when only the page itself can have asked,
// about the kinds it has no answer for, remembered for the page's origin;
// when a frame from another origin may have asked, about every kind, naming
// that origin, and remembered for no one. The screen is asked for every
// time. The devices' names go to the page only when it may use a microphone
// or camera, and are never asked for on their own.
platform::PermissionDecision decide_permission(const platform::PermissionRequest& request,
                                               const RecallAnswer& recall);

// "https://quorvane.chat is using your microphone and camera."
std::string capture_notice_text(std::string_view page_url,
                                const std::vector<platform::PermissionKind>& capturing);

// What the window says once a site's answers are forgotten.
std::string forgotten_notice_text(std::string_view page_url);

}  // namespace quorvane::window
