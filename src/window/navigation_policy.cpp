#include "window/navigation_policy.hpp"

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

}  // namespace quorvane::window
