// Which top-level navigations the main window shows. The service and the
// pages its sign-in and bot-check flows pass through stay inside; other web
// and mail addresses go to the user's default handler; the rest is cancelled.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "web/url.hpp"

namespace quorvane::window {

inline constexpr std::string_view github_web_host = "github.com";
inline constexpr std::string_view cloudflare_challenge_host = "challenges.cloudflare.com";
inline constexpr std::string_view google_account_host = "accounts.google.com";

// Hands an address to the external opener; its outcome never changes the
// decision.
using OpenExternally = std::function<void(std::string_view href)>;

// True lets the navigation proceed. Decides without allocating; only an
// address it hands out is copied, by the opener.
bool allow_navigation(const web::Url& url, std::string_view service_domain,
                      const OpenExternally& open_externally);

// The same host rules as content rules for the web engine: every top-level
// http or https document is blocked unless the rules above allow it, so that
// a refused top-level load is stopped before its request leaves (the engine
// then reports it, and the policy hands it out).
std::string top_level_block_rules(std::string_view service_domain);

}  // namespace quorvane::window
