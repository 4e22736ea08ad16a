/*
 * Decides whether a page's call may run a command and hands it to the feature that implements it.
 * A page is first sorted into local or remote, and check_and_route then asks the guard for
 * matching grants before it looks up a handler. The guard's tables and its set of pattern slots
 * are fixed by the constructor; later calls only fill a slot, once, when its pattern is first
 * needed.
 */
#include "bridge/access_control.hpp"

#include <algorithm>

#include "web/glob.hpp"
#include "web/url.hpp"

namespace quorvane::bridge {
namespace {

constexpr std::string_view feature_prefix = "plugin:";
constexpr std::string_view application_scope_name = "__app-acl__";

// Labels are matched whole and case-sensitively; a pattern that does not
// compile matches nothing.
bool any_label_matches(const std::vector<std::string>& patterns, std::string_view label) {
  // An empty list matches no label, so a grant needs a pattern in at least one of its two lists to
  // apply at all.
  return std::ranges::any_of(patterns, [label](const std::string& pattern) {
    auto compiled = web::GlobPattern::compile(pattern);
    return compiled && compiled->matches(label, web::label_glob_options());
  });
}

bool is_localhost(const web::Url& url) {
  return (url.host_kind() == web::HostKind::domain || url.host_kind() == web::HostKind::opaque) &&
         url.host() == page_protocol_host;
}

std::string refused_by_acl(std::string_view command_string) {
  return "Command " + std::string(command_string) + " not allowed by ACL";
}

void add_scope(access::ScopeEntries& into, const access::ScopeEntries& from) {
  into.allow.insert(into.allow.end(), from.allow.begin(), from.allow.end());
  into.deny.insert(into.deny.end(), from.deny.begin(), from.deny.end());
}

}  // namespace

bool is_local_page(std::string_view page_url, std::string_view frontend_url,
                   const std::vector<std::string>& page_protocols) {
  auto page = web::parse_url(page_url);
  // A page whose URL does not parse is treated as remote, so only remote grants can apply to it.
  if (!page) return false;
  if (page->scheme() == own_page_protocol && is_localhost(*page)) return true;
  // A front-end URL that does not parse is no error; the page can still be local through the
  // registered protocols. The path is not compared, so every page of the front-end's origin is
  // local.
  if (auto frontend = web::parse_url(frontend_url)) {
    if (page->scheme() == frontend->scheme() && page->host() == frontend->host() &&
        page->port() == frontend->port()) {
      return true;
    }
  }
  return is_localhost(*page) &&
         std::ranges::find(page_protocols, page->scheme()) != page_protocols.end();
}

std::optional<FeatureCommand> split_feature_command(std::string_view command_string) {
  if (!command_string.starts_with(feature_prefix)) return std::nullopt;
  const std::string_view rest = command_string.substr(feature_prefix.size());
  const auto first_bar = rest.find('|');
  // Without a bar, substr takes the whole rest: "plugin:window" gives the feature "window" and an
  // empty command. A second bar ends the command, so "plugin:window|a|b" gives "a".
  FeatureCommand split{.feature = std::string(rest.substr(0, first_bar))};
  if (first_bar != std::string_view::npos) {
    const std::string_view after = rest.substr(first_bar + 1);
    split.command = std::string(after.substr(0, after.find('|')));
  }
  return split;
}

AccessRulesGuard::AccessRulesGuard(access::GrantTables grants) : grants_(std::move(grants)) {
  // Creates a slot for each remote pattern of both tables now, so that the map never changes
  // afterwards and url_pattern can search it from several threads without a lock. A pattern used
  // by several grants shares one slot.
  for (const auto* table : {&grants_.allowed, &grants_.denied}) {
    for (const auto& [command, entries] : *table) {
      for (const access::GrantEntry& entry : entries) {
        if (const auto* remote = std::get_if<access::RemoteContext>(&entry.context);
            remote != nullptr && !url_patterns_.contains(remote->url_pattern)) {
          url_patterns_.emplace(remote->url_pattern, std::make_unique<LazyPattern>());
        }
      }
    }
  }
}

const std::optional<web::UrlPattern>& AccessRulesGuard::url_pattern(
    const std::string& source) const {
  // The slot is reached through a pointer, which is why this const method may fill it. at() throws
  // for a source the constructor did not see; callers pass patterns from the guard's own tables.
  LazyPattern& slot = *url_patterns_.at(source);
  // Threads that arrive together wait here until the first has finished compiling. A failed
  // compile also returns normally and so uses up the flag: the message is printed once and the
  // slot stays empty.
  std::call_once(slot.compiled_once, [&] {
    auto compiled = web::UrlPattern::create(source);
    if (!compiled) {
      std::fprintf(stderr, "quorvane: the grant URL pattern \"%s\" matches no page: %s\n",
                   source.c_str(), compiled.error().c_str());
      return;
    }
    slot.compiled = std::move(*compiled);
  });
  return slot.compiled;
}

bool AccessRulesGuard::context_matches(const access::GrantContext& context,
                                       const PageOrigin& origin) const {
  if (const auto* remote = std::get_if<access::RemoteContext>(&context)) {
    // Tested before the pattern is fetched, so a local page never causes a compile. A remote grant
    // does not cover local pages, nor a local grant remote ones.
    if (origin.local) return false;
    const auto& compiled = url_pattern(remote->url_pattern);
    return compiled && compiled->test(origin.url);
  }
  return origin.local;
}

std::optional<std::vector<access::GrantEntry>> AccessRulesGuard::resolve_grants(
    std::string_view command_string, std::string_view window_label, std::string_view webview_label,
    const PageOrigin& origin) const {
  // Denials come first and one match is enough, whatever the allow table says.
  if (auto denied = grants_.denied.find(command_string); denied != grants_.denied.end()) {
    // Deny entries look at the page alone, not at the labels.
    if (std::ranges::any_of(denied->second, [&](const access::GrantEntry& entry) {
          return context_matches(entry.context, origin);
        })) {
      return std::nullopt;
    }
  }
  const auto allowed = grants_.allowed.find(command_string);
  if (allowed == grants_.allowed.end()) return std::nullopt;
  std::vector<access::GrantEntry> matching;
  for (const access::GrantEntry& entry : allowed->second) {
    // Either label is enough: a grant for a window also covers a web view in it whose own label
    // matches nothing.
    if (context_matches(entry.context, origin) &&
        (any_label_matches(entry.webview_patterns, webview_label) ||
         any_label_matches(entry.window_patterns, window_label))) {
      matching.push_back(entry);
    }
  }
  // Turned into nothing so that callers can read a present result as permission.
  if (matching.empty()) return std::nullopt;
  return matching;
}

bool AccessRulesGuard::check_application_commands() const {
  return grants_.check_application_commands;
}

access::ScopeEntries AccessRulesGuard::command_scope(
    const std::vector<access::GrantEntry>& grants) const {
  access::ScopeEntries scope;
  for (const access::GrantEntry& grant : grants) {
    // A grant without a scope, or with a reference the table lacks, adds nothing. Two grants with
    // the same reference add its entries twice.
    if (!grant.scope_reference) continue;
    if (auto found = grants_.command_scopes.find(*grant.scope_reference);
        found != grants_.command_scopes.end()) {
      add_scope(scope, found->second);
    }
  }
  return scope;
}

access::ScopeEntries AccessRulesGuard::feature_scope(std::string_view feature_name) const {
  const std::string_view key = feature_name.empty() ? application_scope_name : feature_name;
  auto found = grants_.feature_scopes.find(key);
  return found == grants_.feature_scopes.end() ? access::ScopeEntries{} : found->second;
}

void check_and_route(app::Application& application, const AccessRulesGuard& rules,
                     const CallRoute& route, app::InvokeBody payload,
                     std::vector<platform::HttpHeader> headers,
                     std::function<void(app::InvokeAnswer)> answer) {
  // Holds answer by reference, so it may be used only before answer is moved into the invocation
  // at the end.
  const auto refuse = [&answer](std::string message) {
    answer(std::unexpected(nlohmann::json(std::move(message))));
  };
  const auto feature_command = split_feature_command(route.command_string);
  std::vector<access::GrantEntry> grants;
  // Feature commands are always checked. An application command is checked when the page is remote
  // or when the tables ask for it.
  if (feature_command || !route.origin.local || rules.check_application_commands()) {
    auto resolved = rules.resolve_grants(route.command_string, route.window_label,
                                         route.webview_label, route.origin);
    // The channel fetch goes on even when nothing was resolved, then with an empty grant list;
    // other commands end here. This comes before the lookups, so a page without a grant gets the
    // refusal whether or not the command exists.
    if (resolved) {
      grants = std::move(*resolved);
    } else if (route.command_string != channel_fetch_command) {
      return refuse(refused_by_acl(route.command_string));
    }
  }
  if (!feature_command) {
    // This program installs no handler for application commands.
    return refuse("Command " + route.command_string + " not found");
  }
  const auto& features = application.features();
  const auto feature = std::ranges::find(features, feature_command->feature, &app::Feature::name);
  if (feature == features.end()) return refuse("plugin " + feature_command->feature + " not found");
  const auto handler = feature->commands.find(feature_command->command);
  if (handler == feature->commands.end()) {
    return refuse("Command " + feature_command->command + " not found");
  }
  // From here the handler owns answer and must call it; no path after this refuses.
  handler->second(application, {.command = feature_command->command,
                                .payload = std::move(payload),
                                .window_label = route.window_label,
                                .webview_label = route.webview_label,
                                .headers = std::move(headers),
                                .grants = std::move(grants),
                                .answer = std::move(answer)});
}

}  // namespace quorvane::bridge
