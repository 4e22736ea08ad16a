/*
 * Gives a page commands to open URLs, open paths and reveal items in the file manager. A command
 * reads its arguments first and answers at once when they are wrong; the remaining work runs in a
 * spawned task, which owns the call and answers it. The two open commands build a scope from the
 * access rules, check the request against it and only then reach open_target. Path checks compare
 * settled paths with several forms of each pattern, so that links and spelling do not change the
 * outcome. Revealing makes its paths absolute, requires them to exist and groups them by folder.
 */
#include "integration/opener_commands.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <system_error>

#include "app/app_directories.hpp"
#include "bridge/bridge.hpp"
#include "bridge/command_arguments.hpp"
#include "bridge_script_texts.hpp"
#include "integration/external_opener.hpp"
#include "platform/file_links.hpp"
#include "platform/path_text.hpp"
#include "platform/user_folders.hpp"

namespace quorvane::integration {
namespace {

namespace fs = std::filesystem;

// A missing "app" and a null one both mean the default rule, true means any application and false
// means never. Other types are an error, so a mistyped rule is not taken for the default.
std::expected<ApplicationRule, std::string> parse_application_rule(const nlohmann::json& entry) {
  const auto found = entry.find("app");
  if (found == entry.end() || found->is_null()) return ApplicationRule{};
  if (found->is_boolean()) {
    return ApplicationRule{found->get<bool>() ? ApplicationRule::Kind::any
                                              : ApplicationRule::Kind::never};
  }
  if (found->is_string())
    return ApplicationRule{ApplicationRule::Kind::exactly, found->get<std::string>()};
  return std::unexpected("\"app\" must be null, a boolean or a string");
}

std::string with_application(const std::optional<std::string>& application) {
  return application ? " with " + *application : "";
}

// open_target reads "inAppBrowser" as the default handler.
std::optional<std::string_view> program_to_open_with(
    const std::optional<std::string>& application) {
  // The view points into the caller's string, which has to outlive the use of the result.
  if (!application) return std::nullopt;
  return std::string_view(*application);
}

// What ends a path's component: "/", and on Windows "\\" too.
constexpr std::string_view path_separators = fs::path::preferred_separator == '/' ? "/" : "/\\";

// Collapses repeated separators (on Windows writing each as "\\"); keeps the
// root.
std::string rebuilt_from_components(std::string_view path) {
  const fs::path whole = platform::path_from_utf8(path);
  fs::path rebuilt = whole.root_path();
  for (const fs::path& component : whole.relative_path()) {
    // Iterating a path that ends in a separator gives an empty last component, and appending that
    // would put the separator back. So "/a//b/" becomes "/a/b"; "." and ".." components stay.
    if (!component.empty()) rebuilt /= component;
  }
  return platform::utf8_from_path(rebuilt);
}

// An existing path with its links followed, as text; on Windows without the
// verbatim prefix the system gives it where the path is valid without.
std::optional<std::string> canonical_text(const fs::path& path) {
  auto canonical = platform::final_path(path);
  if (!canonical) return std::nullopt;
  // shorten_verbatim_path returns a view into the temporary text, so the copy has to be made in
  // this same expression.
  return std::string(shorten_verbatim_path(platform::utf8_from_path(*canonical)));
}

// The longest leading part that exists, in its canonical form, with the
// rest appended unchanged; nothing when no leading part exists.
std::optional<std::string> with_canonical_prefix(const std::string& path) {
  std::error_code error;
  for (std::size_t end = path.size(); end != std::string::npos && end > 0;
       end = end == 0 ? std::string::npos : path.find_last_of(path_separators, end - 1)) {
    const std::string prefix = path.substr(0, end);
    if (prefix.empty() || !fs::exists(platform::path_from_utf8(prefix), error)) continue;
    auto canonical = canonical_text(platform::path_from_utf8(prefix));
    // An existing part that cannot be made canonical ends the search; a shorter part would leave a
    // link in the rest unresolved.
    if (!canonical) return std::nullopt;
    return *canonical + path.substr(end);
  }
  return std::nullopt;
}

// Every form a path pattern is matched in.
std::expected<std::vector<web::GlobPattern>, std::string> pattern_forms(
    const std::string& pattern) {
  // Up to three texts: the pattern with its separators tidied, the pattern without a verbatim
  // prefix, and the one with its existing part made canonical. The last is needed because tested
  // paths are canonical: a pattern written through a link would otherwise not match the files
  // behind it.
  std::vector<std::string> texts{rebuilt_from_components(pattern)};
  if (pattern.starts_with(verbatim_prefix)) texts.push_back(pattern.substr(verbatim_prefix.size()));
  if (auto canonical = with_canonical_prefix(texts.front())) texts.push_back(*canonical);
  std::vector<web::GlobPattern> forms;
  for (const auto& text : texts) {
    auto compiled = web::GlobPattern::compile(text);
    // One form that does not compile fails the whole pattern, so a deny pattern is not applied in
    // part.
    if (!compiled) return std::unexpected(compiled.error());
    forms.push_back(std::move(*compiled));
  }
  return forms;
}

// The path as it is tested: a link's target, canonical when it exists.
std::optional<std::string> settled_path(std::string_view requested) {
  std::error_code error;
  fs::path path = platform::path_from_utf8(requested);
  // Links are handled before the existence test because fs::exists follows them: a link whose
  // target is missing is then judged by where it points, not by its own name.
  if (platform::is_link(path)) {
    auto target = platform::link_target(path);
    if (!target) return std::nullopt;
    // Windows keeps an absolute target in the verbatim form; a POSIX name
    // that merely starts like one is left as it is.
    if constexpr (fs::path::preferred_separator == '\\') {
      *target = platform::path_from_utf8(shorten_verbatim_path(platform::utf8_from_path(*target)));
    }
    // A relative target counts from the link's own folder: "/a/link" pointing to "b.txt" becomes
    // "/a/b.txt".
    path = target->is_absolute() ? *target : path.parent_path() / *target;
  }
  if (fs::exists(path, error)) {
    auto canonical = canonical_text(path);
    if (!canonical) return std::nullopt;
    // Rebuilt the same way as the patterns, so both sides write their separators alike.
    return rebuilt_from_components(*canonical);
  }
  return rebuilt_from_components(platform::utf8_from_path(path));
}

std::expected<OpenerScope, std::string> scope_of(const bridge::AccessRulesGuard& rules,
                                                 const app::CommandInvocation& call) {
  // The scope joins the entries from the call's grants with those set for the whole feature.
  return opener_scope(rules.command_scope(call.grants), rules.feature_scope("opener"));
}

// Success is answered with a JSON null, failure with the error text as a JSON string.
void answer_open(app::CommandInvocation& call, const std::expected<void, std::string>& result) {
  if (result) {
    call.answer(nlohmann::json());
  } else {
    call.answer(std::unexpected(nlohmann::json(result.error())));
  }
}

// Its access rules hold the scopes of a call's grants.
using SharedBridge = std::shared_ptr<const bridge::Bridge>;

void open_url(app::Application& application, const SharedBridge& page_bridge,
              app::CommandInvocation call) {
  const bridge::CommandArguments arguments(call);
  auto url = arguments.text("url");
  if (!url) return call.answer(std::unexpected(url.error()));
  auto with = arguments.optional_text("with");
  if (!with) return call.answer(std::unexpected(with.error()));
  // The task may run after this function has returned, so it owns the call and copies of the
  // arguments, and its share of the bridge keeps the access rules alive. The application is held
  // by reference and has to outlive the task.
  application.tasks().spawn(
      [&application, page_bridge, call = std::move(call), url = *url, with = *with]() mutable {
        const auto scope = scope_of(page_bridge->rules(), call);
        if (!scope) return answer_open(call, std::unexpected(scope.error()));
        auto checked = check_url(*scope, url, with);
        if (!checked) return answer_open(call, checked);
        answer_open(call, open_target(application.port(), url, program_to_open_with(with)));
      });
}

void open_path(app::Application& application, const SharedBridge& page_bridge,
               app::CommandInvocation call) {
  const bridge::CommandArguments arguments(call);
  auto path = arguments.text("path");
  if (!path) return call.answer(std::unexpected(path.error()));
  auto with = arguments.optional_text("with");
  if (!with) return call.answer(std::unexpected(with.error()));
  application.tasks().spawn(
      [&application, page_bridge, call = std::move(call), path = *path, with = *with]() mutable {
        // check_path needs the identifier to resolve patterns such as "$APPCONFIG/...".
        const std::string& identifier = application.description().configuration.identifier;
        const auto scope = scope_of(page_bridge->rules(), call);
        // A scope that cannot be built refuses the call before anything is opened.
        if (!scope) return answer_open(call, std::unexpected(scope.error()));
        auto checked = check_path(*scope, path, with, identifier, false);
        if (!checked) return answer_open(call, checked);
        answer_open(call, open_target(application.port(), path, program_to_open_with(with)));
      });
}

// Every path is checked before the first one is shown, so one missing item or a root among them
// refuses the whole call and nothing appears.
std::expected<void, std::string> reveal(platform::Port& port,
                                        const std::vector<std::string>& paths) {
  std::vector<fs::path> absolute;
  for (const auto& requested : paths) {
    // Shortened first, so that a drive path that is valid without its prefix goes through
    // full_path like any other; absolute_path would return it without that step.
    auto made = absolute_path(shorten_verbatim_path(requested));
    if (!made) return std::unexpected(made.error());
    std::error_code error;
    if (!fs::exists(*made, error)) return std::unexpected("path doesn't exist");
    absolute.push_back(std::move(*made));
  }
  // Each folder once, with its items selected in the order asked for.
  std::map<fs::path, std::vector<fs::path>> by_folder;
  for (const auto& path : absolute) {
    // A root such as "/" has no folder to be selected in.
    if (!path.has_relative_path()) {
      return std::unexpected("Path doesn't have a parent: " + path.string());
    }
    // "/a/x", "/b/y" and "/a/z" become "/a" with x and z, and "/b" with y: two requests. The map
    // orders the folders by path, not by the order asked for.
    by_folder[path.parent_path()].push_back(path);
  }
  for (const auto& [folder, items] : by_folder) {
    // Showing may fail on a desktop without a file manager; the call still did its part.
    static_cast<void>(port.show_items(items));
  }
  return {};
}

void reveal_item_in_dir(app::Application& application, app::CommandInvocation call) {
  const bridge::CommandArguments arguments(call);
  auto paths = arguments.texts("paths");
  if (!paths) return call.answer(std::unexpected(paths.error()));
  application.tasks().spawn([&application, call = std::move(call), paths = *paths]() mutable {
    answer_open(call, reveal(application.port(), paths));
  });
}

}  // namespace

bool ApplicationRule::admits(const std::optional<std::string>& application) const {
  switch (kind) {
    case Kind::none_named:
      // Naming "inAppBrowser" counts as naming an application here, although open_target treats it
      // as the default handler.
      return !application;
    case Kind::any:
      return true;
    case Kind::never:
      return false;
    case Kind::exactly:
      // An absent application equals no name, so this kind refuses a call that names none.
      return application == name;
  }
  // A kind outside the cases above admits nothing.
  return false;
}

std::expected<OpenerScopeEntry, std::string> parse_opener_scope_entry(const nlohmann::json& value) {
  if (!value.is_object()) return std::unexpected("a scope entry is an object");
  auto rule = parse_application_rule(value);
  if (!rule) return std::unexpected(rule.error());
  // An entry with both keys is a URL entry. A "url" that is not a string is passed over and "path"
  // gets its turn.
  if (const auto url = value.find("url"); url != value.end() && url->is_string()) {
    auto pattern = web::GlobPattern::compile(url->get<std::string>());
    if (!pattern) return std::unexpected(pattern.error());
    return UrlScopeEntry{std::move(*pattern), *rule};
  }
  if (const auto path = value.find("path"); path != value.end() && path->is_string()) {
    // The pattern stays text here, because its base directory is resolved only in check_path,
    // where the identifier is known. A malformed path pattern therefore shows up at the check, a
    // malformed URL pattern already at parsing.
    return PathScopeEntry{path->get<std::string>(), *rule};
  }
  return std::unexpected("a scope entry names a \"url\" or a \"path\"");
}

// Order within a side does not matter, since the checks ask whether any entry matches. One bad
// entry fails the whole scope, even for calls it would not concern: skipping it could silently
// lose a deny rule.
std::expected<OpenerScope, std::string> opener_scope(const access::ScopeEntries& command,
                                                     const access::ScopeEntries& global) {
  OpenerScope scope;
  for (const auto& [into, from] :
       {std::pair{&scope.allow, &command.allow}, std::pair{&scope.allow, &global.allow},
        std::pair{&scope.deny, &command.deny}, std::pair{&scope.deny, &global.deny}}) {
    for (const auto& value : *from) {
      auto entry = parse_opener_scope_entry(value);
      if (!entry) return std::unexpected(entry.error());
      into->push_back(std::move(*entry));
    }
  }
  return scope;
}

std::expected<std::string, std::string> resolve_base_directory(std::string_view pattern,
                                                               std::string_view identifier) {
  if (!pattern.starts_with('$')) return std::string(pattern);
  const std::size_t end = std::min(pattern.find('/'), pattern.size());
  const std::string_view variable = pattern.substr(0, end);
  // Starts as an error, so a known variable whose folder cannot be found still refuses below and
  // does not yield an empty base.
  std::expected<fs::path, std::string> folder = std::unexpected("unknown path");
  if (variable == "$APPCONFIG") {
    folder = app::config_directory(identifier);
  } else if (variable == "$APPLOCALDATA") {
    folder = app::local_data_directory(identifier);
  } else if (variable == "$HOME") {
    // Not the HOME variable: Windows has none of its own, and its narrow
    // environment is not UTF-8.
    if (auto home = platform::user_folder(platform::UserFolder::home)) folder = *home;
  } else if (variable == "$TEMP") {
    std::error_code error;
    const fs::path temporary = fs::temp_directory_path(error);
    if (!error) folder = temporary;
  } else {
    return std::unexpected("unknown base directory " + std::string(variable));
  }
  if (!folder) return std::unexpected(folder.error());
  return platform::utf8_from_path(*folder) + std::string(pattern.substr(end));
}

std::expected<void, std::string> check_url(const OpenerScope& scope, std::string_view url,
                                           const std::optional<std::string>& application) {
  // The same entry has to match the URL and admit the application. This holds for deny entries
  // too: one whose "app" is "viewer" refuses its URLs only for calls that name "viewer".
  const auto matches = [&](const OpenerScopeEntry& entry) {
    const auto* url_entry = std::get_if<UrlScopeEntry>(&entry);
    return url_entry != nullptr && url_entry->url.matches(url, web::url_scope_glob_options()) &&
           url_entry->application.admits(application);
  };
  // Deny wins over allow, and an empty allow list refuses everything.
  if (std::ranges::none_of(scope.deny, matches) && std::ranges::any_of(scope.allow, matches))
    return {};
  return std::unexpected("Not allowed to open url " + std::string(url) +
                         with_application(application));
}

std::expected<void, std::string> check_path(const OpenerScope& scope, std::string_view path,
                                            const std::optional<std::string>& application,
                                            std::string_view identifier,
                                            bool require_literal_leading_dot) {
  const auto options = web::path_scope_glob_options(require_literal_leading_dot);
  // The refusal names the path as the caller gave it, not the settled one, and reads the same
  // whichever test failed.
  const auto refused = [&] {
    return std::unexpected("Not allowed to open path " + std::string(path) +
                           with_application(application));
  };
  // Every path pattern of one side, resolved and in all its forms.
  const auto forms_of = [&](const std::vector<OpenerScopeEntry>& entries)
      -> std::expected<std::vector<web::GlobPattern>, std::string> {
    std::vector<web::GlobPattern> all;
    for (const auto& entry : entries) {
      const auto* path_entry = std::get_if<PathScopeEntry>(&entry);
      // URL entries share the lists with path entries and have no say here.
      if (path_entry == nullptr) continue;
      auto resolved = resolve_base_directory(path_entry->path, identifier);
      // An unresolved pattern ends the check with an error. Leaving it out would be wrong for a
      // deny entry, as the paths it forbids could then pass.
      if (!resolved) return std::unexpected(resolved.error());
      auto forms = pattern_forms(*resolved);
      if (!forms) return std::unexpected(forms.error());
      std::ranges::move(*forms, std::back_inserter(all));
    }
    return all;
  };
  // Both sides are resolved before the path is looked at, so a broken pattern is reported even
  // when the other side would have settled the matter.
  auto forbidden = forms_of(scope.deny);
  if (!forbidden) return std::unexpected(forbidden.error());
  auto allowed = forms_of(scope.allow);
  if (!allowed) return std::unexpected(allowed.error());

  const auto tested = settled_path(path);
  // A link that cannot be read, or an existing path without a canonical form, cannot be compared
  // with the patterns and is refused.
  if (!tested) return refused();
  const auto matches = [&](const web::GlobPattern& pattern) {
    return pattern.matches(*tested, options);
  };
  // The application plays no part in this step: a matching deny pattern refuses the path whatever
  // program is named.
  if (std::ranges::any_of(*forbidden, matches) || std::ranges::none_of(*allowed, matches))
    return refused();
  // Some path entry must admit the application, not necessarily the one that matched.
  const bool admitted = std::ranges::any_of(scope.allow, [&](const OpenerScopeEntry& entry) {
    const auto* path_entry = std::get_if<PathScopeEntry>(&entry);
    return path_entry != nullptr && path_entry->application.admits(application);
  });
  if (!admitted) return refused();
  return {};
}

app::Feature opener_feature(const std::shared_ptr<const bridge::Bridge>& page_bridge) {
  app::Feature feature{.name = "opener", .page_script = std::string(bridge::scripts::link_click)};
  // Each open handler holds its own share of the bridge, so the bridge lives at least as long as
  // the feature's commands.
  feature.commands.emplace(
      "open_url", [page_bridge](app::Application& application, app::CommandInvocation call) {
        open_url(application, page_bridge, std::move(call));
      });
  feature.commands.emplace(
      "open_path", [page_bridge](app::Application& application, app::CommandInvocation call) {
        open_path(application, page_bridge, std::move(call));
      });
  // Registered directly, since it needs nothing beyond the application and the call.
  feature.commands.emplace("reveal_item_in_dir", reveal_item_in_dir);
  return feature;
}

}  // namespace quorvane::integration
