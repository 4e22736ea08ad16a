/*
 * Carries calls from a page to the features and their answers back. A call comes in as a request
 * to the page protocol or as a posted message; both ways check the invoke key and meet in route,
 * which settles the page's origin and passes the call to check_and_route. They share the record of
 * recent protocol calls, by which a message that repeats one is recognised and not run again.
 * Protocol answers go out as responses, message answers as scripts run in the web view. The
 * features built at the end are what routed calls are looked up in.
 */
#include "bridge/bridge.hpp"

#include <charconv>
#include <cstdio>

#include "bridge/bridge_scripts.hpp"
#include "bridge/ipc_protocol.hpp"
#include "bridge/page_events.hpp"

namespace quorvane::bridge {
namespace {

constexpr std::string_view channel_id_header = "Host-Channel-Id";

// The window that holds the web view with this label, while it has one.
std::shared_ptr<app::Window> window_of_web_view(app::Application& application,
                                                std::string_view webview_label) {
  // A destroyed window, one without a web view and one whose web view has another label all count
  // as none. Callers look the window up when they need it, as it may have gone since the call came
  // in.
  auto window = application.window(webview_label);
  if (!window || window->destroyed() || window->web_view() == nullptr ||
      window->web_view_label() != webview_label) {
    return nullptr;
  }
  return window;
}

void answer_channel_fetch(Bridge& bridge, app::CommandInvocation call) {
  const auto respond = [&call](app::InvokeAnswer answer) { call.answer(std::move(answer)); };
  const auto header = header_value(call.headers, channel_id_header);
  if (!header) return respond(std::unexpected(nlohmann::json("missing channel id header")));
  std::uint64_t id = 0;
  const auto [end, error] = std::from_chars(header->data(), header->data() + header->size(), id);
  std::optional<app::InvokeBody> body;
  // The whole header must be the number: "12x" parses as 12 but stops before the end. A malformed
  // id gets the same answer as an id without data.
  if (error == std::errc{} && end == header->data() + header->size()) {
    body = bridge.channel_data().take(id);
  }
  if (!body) return respond(std::unexpected(nlohmann::json("data not found")));
  respond(std::move(*body));
}

}  // namespace

// The guard takes its tables by value, so it works on its own copy of the description's grants.
Bridge::Bridge(const app::AppDescription& description)
    : key_(InvokeKey::generate()),
      rules_(description.access_rules.grants),
      frontend_url_(description.configuration.frontend_url) {}

bool Bridge::accepts_key(std::string_view webview_label, std::string_view key) {
  if (key_.matches(key)) return true;
  // Any frame can send these, as fast as it likes: one line a page.
  auto [count, _] = wrong_key_calls_.try_emplace(std::string(webview_label), 0);
  // A new label starts at 0, so its first wrong call makes the count 1 and prints; the second
  // makes it 2 and is silent. page_load_started removes the entry, which lets the next page print
  // once more.
  if (++count->second == 1) {
    // Neither key is shown: the line must not help anyone guess.
    std::fputs(
        "quorvane: a page call with a wrong invoke key was dropped; "
        "later ones from the same page are dropped without a word\n",
        stderr);
  }
  return false;
}

// Both entry points go through here, so the label and the local flag are set in one place. What
// the caller put in those two fields is overwritten; the window label and the page URL must
// already be filled in.
void Bridge::route(app::Application& application, const std::string& webview_label, CallRoute route,
                   app::InvokeBody body, std::vector<platform::HttpHeader> headers,
                   std::function<void(app::InvokeAnswer)> answer) {
  route.webview_label = webview_label;
  route.origin.local = is_local_page(route.origin.url, frontend_url_, page_protocol_names());
  check_and_route(application, rules_, route, std::move(body), std::move(headers),
                  std::move(answer));
}

platform::PageProtocolHandler Bridge::ipc_protocol_handler(app::Application& application,
                                                           const std::string& webview_label) {
  // The handler shares ownership of the bridge, so a Bridge must itself be held by a shared_ptr
  // when this is called. The application is held by reference only and has to outlive the handler.
  return [self = shared_from_this(), &application, webview_label](
             const platform::PageProtocolRequest& request,
             const platform::PageProtocolResponder& respond) {
    self->answer_ipc_request(application, webview_label, request, respond);
  };
}

void Bridge::answer_ipc_request(app::Application& application, const std::string& webview_label,
                                const platform::PageProtocolRequest& request,
                                const platform::PageProtocolResponder& respond) {
  // Browsers send OPTIONS as a preflight before a cross-origin call with custom headers. It
  // carries no key, so it is answered before anything else is looked at.
  if (request.method == "OPTIONS") return respond(options_response());
  if (request.method != "POST") return respond(method_not_allowed_response());
  auto window = window_of_web_view(application, webview_label);
  if (!window) return respond(failure_response("failed to acquire webview reference"));
  auto call = decode_ipc_headers(request);
  if (!call) return respond(failure_response(call.error()));
  // Before the body: a call without the key costs no reading or parsing.
  if (!accepts_key(webview_label, call->invoke_key)) return;
  if (auto body = decode_ipc_body(request, *call); !body) {
    return respond(failure_response(body.error()));
  }
  // Recorded once the body has decoded and before the command can run. A copy arriving as a
  // message then finds the entry, while a call refused earlier leaves none and can still run when
  // it is sent again.
  recent_ipc_calls_.remember(webview_label, call->callback, call->error);
  route(application, webview_label,
        {.command_string = std::move(call->command),
         .window_label = window->label(),
         .origin = {.url = std::move(call->origin)}},
        std::move(call->body), std::move(call->headers),
        [respond](app::InvokeAnswer answer) { respond(answer_response(answer)); });
}

std::function<void(std::string, std::string)> Bridge::page_message_handler(
    app::Application& application, const std::string& webview_label) {
  return [self = shared_from_this(), &application, webview_label](const std::string& text,
                                                                  std::string page_url) {
    self->answer_page_message(application, webview_label, text, std::move(page_url));
  };
}

// The message path has no response to put an error in, so failures before the call is known go to
// the page's console as a script. The checks run from cheap to costly: size, envelope, key, and
// only then the rest of the message.
void Bridge::answer_page_message(app::Application& application, const std::string& webview_label,
                                 const std::string& text, std::string page_url) {
  auto window = window_of_web_view(application, webview_label);
  if (!window) return;
  // A message of exactly the limit is still accepted.
  if (text.size() > ipc_body_limit) {
    // Any frame can post here; not even a key check is worth so much text.
    window->web_view()->evaluate_script(console_error_script(
        "message is larger than " + std::to_string(ipc_body_limit) + " bytes"));
    return;
  }
  auto envelope = open_channel_message(text);
  if (!envelope) {
    window->web_view()->evaluate_script(console_error_script(envelope.error()));
    return;
  }
  if (!accepts_key(webview_label, envelope->invoke_key)) return;
  auto message = read_channel_message(std::move(*envelope));
  if (!message) {
    window->web_view()->evaluate_script(console_error_script(message.error()));
    return;
  }
  // Takes its own copy of the reply, since the command is moved out of the message further down
  // while the answer script still needs it. The label is captured instead of the window, because
  // the answer may come much later.
  const auto deliver = [self = shared_from_this(), &application, webview_label,
                        reply = message->reply](app::InvokeAnswer answer) {
    // Answers may come from any thread; scripts run on the web view's.
    application.run_on_event_loop(
        [self, &application, webview_label, reply, answer = std::move(answer)] {
          // If the window or its web view has gone by now, the answer is dropped.
          if (auto target = window_of_web_view(application, webview_label)) {
            target->web_view()->evaluate_script(answer_script(self->channel_data_, reply, answer));
          }
        });
  };
  // The label and both callback ids must match a call that answer_ipc_request remembered. The page
  // then gets an error for the repeat, and the command is not routed a second time.
  if (recent_ipc_calls_.take(webview_label, message->reply.callback, message->reply.error)) {
    // The page's fetch failed after the call had come: it runs once, and
    // the page's promise still settles, with this.
    std::fputs("quorvane: a page call that came twice ran once\n", stderr);
    return deliver(std::unexpected(nlohmann::json(repeated_call_message)));
  }
  route(application, webview_label,
        {.command_string = std::move(message->reply.command),
         .window_label = window->label(),
         .origin = {.url = std::move(page_url)}},
        std::move(message->payload), std::move(message->headers), deliver);
}

// Called when a page starts to load, so the count of wrong keys belongs to one page and not to the
// web view's whole life.
void Bridge::page_load_started(std::string_view webview_label) {
  if (const auto found = wrong_key_calls_.find(webview_label); found != wrong_key_calls_.end()) {
    wrong_key_calls_.erase(found);
  }
}

// Pages of these schemes count as local in is_local_page when their host is "localhost".
std::vector<std::string> page_protocol_names() {
  return {std::string(ipc_protocol), std::string(own_page_protocol)};
}

app::Feature channel_feature(std::shared_ptr<Bridge> bridge) {
  app::Feature feature{.name = std::string(channel_feature_name)};
  // Copies the pointer, and has to come before the hook below, which moves it away. This is the
  // handler behind channel_fetch_command, so the feature's name and "fetch" must agree with that
  // string for check_and_route to find it.
  feature.commands.emplace("fetch", [bridge](app::Application&, app::CommandInvocation call) {
    answer_channel_fetch(*bridge, std::move(call));
  });
  feature.hooks.page_load = [bridge = std::move(bridge)](
                                app::Application&, std::string_view webview_label, std::string_view,
                                app::PageLoadEvent event) {
    // Other page load events leave the count alone; clearing it on them too would let one page
    // print more than once.
    if (event == app::PageLoadEvent::started) bridge->page_load_started(webview_label);
  };
  return feature;
}

// Builds a feature for each member of the "core" manifest's default set, in that order; without
// that manifest there are none. The event feature comes ready-made, while the others get handlers
// that only answer with an error.
std::vector<app::Feature> builtin_features(const access::AccessRules& rules) {
  std::vector<app::Feature> features;
  const auto umbrella = rules.manifests.find("core");
  if (umbrella == rules.manifests.end()) return features;
  for (const std::string& member : umbrella->second.default_set.members) {
    // "core:path:default" names the manifest "core:path".
    const std::string manifest_name = member.substr(0, member.rfind(':'));
    const auto manifest_entry = rules.manifests.find(manifest_name);
    // A member that names no manifest is skipped, so its commands end as an unknown feature in
    // check_and_route.
    if (manifest_entry == rules.manifests.end()) continue;
    const access::FeatureManifest& manifest = manifest_entry->second;
    if (manifest_name == "core:event") {
      features.push_back(event_feature());
      continue;
    }
    app::Feature feature{.name = std::string(access::feature_name_of_manifest(manifest_name))};
    for (const auto& [identifier, permission] : manifest.permissions) {
      for (const auto& command : permission.allowed_commands) {
        // No page of this program may call these; granted, they would say so.
        std::string unavailable = feature.name;
        unavailable.append("|").append(command).append(" is not available in this program");
        // Each handler keeps its own copy of the text, such as "window|start_dragging is not
        // available in this program". A command listed by several permissions is added once, as
        // emplace leaves an existing entry alone.
        feature.commands.emplace(
            command, [unavailable](app::Application&, const app::CommandInvocation& call) {
              call.answer(std::unexpected(nlohmann::json(unavailable)));
            });
      }
    }
    // These two features bring a page script even though their commands only answer with an error.
    if (feature.name == "path") feature.page_script = path_feature_script();
    if (feature.name == "window") feature.page_script = drag_region_script();
    features.push_back(std::move(feature));
  }
  return features;
}

}  // namespace quorvane::bridge
