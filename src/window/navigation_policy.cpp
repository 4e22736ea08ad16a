#include "window/navigation_policy.hpp"

#include <nlohmann/json.hpp>

#include "web/ascii.hpp"

namespace quorvane::window {
namespace {

// Any subdomain at any depth: a dot, then the domain, at the end.
bool is_subdomain_of(std::string_view host, std::string_view domain) {
  return host.size() > domain.size() && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

bool is_github_sign_in(std::string_view host, std::string_view path) {
  return host == github_web_host && (path.starts_with("/login") || path.starts_with("/session"));
}

std::string escaped_for_regex(std::string_view text) {
  std::string escaped;
  for (char c : text) {
    const bool plain = web::is_ascii_lower_alpha(c) || web::is_ascii_digit(c) || c == '-';
    if (!plain) escaped += '\\';
    escaped += c;
  }
  return escaped;
}

// A web address of the host, up to the start of its path: any user info,
// then the host, an optional port and the "/" every web address has there.
// The content-rule syntax has no alternation, so each host is a rule.
std::string host_prefix(std::string_view host_pattern) {
  return "^https?://([^/@]*@)?" + std::string(host_pattern) + "(:[0-9]*)?/";
}

nlohmann::json allow_rule(const std::string& url_filter) {
  return {{"trigger", {{"url-filter", url_filter}, {"url-filter-is-case-sensitive", true}}},
          {"action", {{"type", "ignore-previous-rules"}}}};
}

}  // namespace

bool allow_navigation(const web::Url& url, std::string_view service_domain,
                      const OpenExternally& open_externally) {
  const std::string_view host = url.host();
  if (host == service_domain || is_subdomain_of(host, service_domain) ||
      is_github_sign_in(host, url.path()) || host == cloudflare_challenge_host ||
      host == google_account_host) {
    return true;
  }
  const std::string_view scheme = url.scheme();
  if (scheme == "about" || scheme == "data" || scheme == "blob") return true;
  if (scheme == "mailto" || scheme == "https" || scheme == "http") open_externally(url.href());
  return false;
}

std::string top_level_block_rules(std::string_view service_domain) {
  const std::string domain = escaped_for_regex(service_domain);
  nlohmann::json rules = nlohmann::json::array();
  rules.push_back({{"trigger",
                    {{"url-filter", "^https?://"},
                     {"resource-type", {"document"}},
                     {"load-context", {"top-frame"}}}},
                   {"action", {{"type", "block"}}}});
  rules.push_back(allow_rule(host_prefix("([^/:@]*\\.)?" + domain)));
  for (const char* path : {"login", "session"}) {
    rules.push_back(allow_rule(host_prefix(escaped_for_regex(github_web_host)) + path));
  }
  for (std::string_view host : {cloudflare_challenge_host, google_account_host}) {
    rules.push_back(allow_rule(host_prefix(escaped_for_regex(host))));
  }
  return rules.dump();
}

}  // namespace quorvane::window
