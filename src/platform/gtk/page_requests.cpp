/*
 * Handles what a web view's page asks of the program around it: permissions, notifications,
 * downloads, context menus and spell checking. The context is prepared first with the remembered
 * notification answers and the spelling language; the constructor then connects the view's
 * signals, each with this object as its data. A permission request is turned into kinds, put to
 * the shared permission memory together with the page and frame addresses seen so far, and
 * answered at once or through a prompt. Prompts, capture warnings and download reports are all
 * info bars packed into the same notice area.
 */
#include "platform/gtk/page_requests.hpp"

#include <algorithm>
#include <string>

#include "platform/gtk/gtk_window.hpp"

namespace quorvane::platform::gtk {
namespace {

// Names the context's data slot that holds a shared pointer to the permission memory, so the
// notification handler needs no PageRequests object.
constexpr const char* permissions_key = "quorvane-permissions";
// The language whose dictionaries the context loads when typing starts.
constexpr const char* spelling_language_key = "quorvane-spelling-language";

// The names pages query permissions by (navigator.permissions.query).
constexpr std::pair<PermissionKind, const char*> query_names[] = {
    {PermissionKind::notifications, "notifications"},
    {PermissionKind::camera, "camera"},
    {PermissionKind::microphone, "microphone"},
    {PermissionKind::geolocation, "geolocation"},
    {PermissionKind::clipboard_read, "clipboard-read"},
    {PermissionKind::pointer_lock, "pointer-lock"},
    {PermissionKind::media_keys, "media-key-system"},
    {PermissionKind::device_info, "device-info"},
    {PermissionKind::storage_access, "storage-access"},
};

// What the engine's request asks for; nothing for a request of a kind the
// program does not know.
std::vector<PermissionKind> kinds_of(WebKitPermissionRequest* request) {
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return {PermissionKind::notifications};
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    // Tested before microphone and camera, so a display request is judged as screen capture alone.
    if (webkit_user_media_permission_is_for_display_device(media)) return {PermissionKind::screen};
    std::vector<PermissionKind> kinds;
    if (webkit_user_media_permission_is_for_audio_device(media)) {
      kinds.push_back(PermissionKind::microphone);
    }
    if (webkit_user_media_permission_is_for_video_device(media)) {
      kinds.push_back(PermissionKind::camera);
    }
    // One request may ask for both devices, and then both kinds are decided together. With neither
    // the list is empty, which on_permission_request refuses.
    return kinds;
  }
  if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return {PermissionKind::geolocation};
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return {PermissionKind::clipboard_read};
  if (WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request)) return {PermissionKind::pointer_lock};
  if (WEBKIT_IS_MEDIA_KEY_SYSTEM_PERMISSION_REQUEST(request)) return {PermissionKind::media_keys};
  if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) return {PermissionKind::device_info};
  if (WEBKIT_IS_WEBSITE_DATA_ACCESS_PERMISSION_REQUEST(request)) {
    return {PermissionKind::storage_access};
  }
  return {};
}

void answer(WebKitPermissionRequest* request, bool allowed) {
  allowed ? webkit_permission_request_allow(request) : webkit_permission_request_deny(request);
}

std::filesystem::path download_folder() {
  // Null when the user's folders are not configured; the fallback is then Downloads in the home
  // folder. GLib owns the string, so it is not freed.
  if (const gchar* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) return folder;
  return std::filesystem::path(g_get_home_dir()) / "Downloads";
}

// Picks the origins whose remembered answer equals `allowed`, so two calls split the answers into
// granted and refused. Prepending reverses their order. The caller releases the list with
// free_origins.
GList* security_origins(const std::vector<std::pair<std::string, bool>>& answers, bool allowed) {
  GList* origins = nullptr;
  for (const auto& [origin, answer] : answers) {
    if (answer == allowed)
      origins = g_list_prepend(origins, webkit_security_origin_new_for_uri(origin.c_str()));
  }
  return origins;
}

// WebKitSecurityOrigin is a reference-counted boxed type and no GObject, so it needs its own unref
// function.
void free_origins(GList* origins) {
  g_list_free_full(origins, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
}

// Runs on each key press, but does its work once per context: stealing the data empties the slot,
// so the next call finds null and returns. The slot is also empty when spell checking was not
// asked for.
void load_spelling_once(WebKitWebContext* context) {
  gchar* language =
      static_cast<gchar*>(g_object_steal_data(G_OBJECT(context), spelling_language_key));
  if (language == nullptr) return;
  struct Spelling {
    GObjectRef<WebKitWebContext> context;
    std::string language;
  };
  // Stealing skipped the slot's g_free, so the string is ours: it is copied here and freed just
  // below. The reference keeps the context alive until the idle callback has run.
  auto* spelling =
      new Spelling{GObjectRef<WebKitWebContext>::take_new_reference(context), language};
  g_free(language);
  g_idle_add_full(
      G_PRIORITY_LOW,
      +[](gpointer data) -> gboolean {
        const auto* pending = static_cast<Spelling*>(data);
        // WebKit takes a null-terminated array of language codes.
        const gchar* languages[] = {pending->language.c_str(), nullptr};
        webkit_web_context_set_spell_checking_enabled(pending->context.get(), TRUE);
        webkit_web_context_set_spell_checking_languages(pending->context.get(), languages);
        return G_SOURCE_REMOVE;
      },
      spelling, [](gpointer data) { delete static_cast<Spelling*>(data); });
}

}  // namespace

PageRequests::PageRequests(
    GtkWidget* window, GtkBox* notice_area, WebKitWebView* view, const WebViewSpec& spec,
    const std::function<VoidResult(const std::vector<std::filesystem::path>&)>& show_items)
    : window_(window),
      notice_area_(notice_area),
      view_(view),
      permissions_(spec.permissions),
      destination_(spec.download_destination),
      show_items_(show_items) {
  // Keeps each connection in connections_, because the handlers get a bare `this` that must not be
  // used once the object has gone.
  const auto connect = [this](gpointer instance, const char* signal, GCallback callback) {
    connections_.emplace_back(instance, g_signal_connect(instance, signal, callback, this));
  };
  connect(view_, "permission-request", G_CALLBACK(&PageRequests::on_permission_request));
  // Before the web view's own decisions, which end the signal.
  connect(view_, "decide-policy", G_CALLBACK(&PageRequests::on_frame_navigation));
  // A new top-level document starts without frames.
  connect(view_, "load-changed",
          G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
            // Cleared at commit and not when loading starts, because until then the old document
            // and its frames are still shown and may still ask.
            if (event == WEBKIT_LOAD_COMMITTED)
              static_cast<PageRequests*>(data)->frame_urls_.clear();
          }));
  // One handler serves all three properties: it reads every capture state afresh, so it does not
  // matter which one changed.
  for (const char* capture : {"notify::microphone-capture-state", "notify::camera-capture-state",
                              "notify::display-capture-state"}) {
    connect(view_, capture, G_CALLBACK(&PageRequests::on_capture_changed));
  }
  connect(view_, "query-permission-state", G_CALLBACK(&PageRequests::on_permission_query));
  connect(view_, "show-notification", G_CALLBACK(&PageRequests::on_show_notification));
  // Looking at the window answers a notification's request for attention.
  connect(window_, "focus-in-event",
          G_CALLBACK(+[](GtkWidget* focused, GdkEvent*, gpointer) -> gboolean {
            gtk_window_set_urgency_hint(GTK_WINDOW(focused), FALSE);
            // FALSE lets GTK go on with its own focus handling.
            return FALSE;
          }));
  if (spec.default_context_menus) {
    connect(view_, "context-menu", G_CALLBACK(&PageRequests::on_context_menu));
  } else {
    // Handled: the engine shows no menu of its own.
    connect(view_, "context-menu",
            G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                           gpointer) -> gboolean { return TRUE; }));
  }
  // The dictionaries take about a tenth of a second of CPU and some
  // megabytes, and only typing needs them: they load after the first key
  // press has gone to the page, before a first word is done.
  connect(view_, "key-press-event",
          G_CALLBACK(+[](GtkWidget* view, GdkEvent*, gpointer) -> gboolean {
            load_spelling_once(webkit_web_view_get_context(WEBKIT_WEB_VIEW(view)));
            // FALSE passes the key on, so the page still receives it.
            return FALSE;
          }));
  connect(webkit_web_view_get_context(view_), "download-started",
          G_CALLBACK(&PageRequests::on_download_started));
}

PageRequests::~PageRequests() {
  // Goes first, so no handler can run while the rest of the object is being taken down.
  connections_.clear();
  if (capture_notice_ != nullptr) {
    // The info bar may outlive this object in the window, and GTK would then write null into a
    // member that no longer exists.
    g_object_remove_weak_pointer(G_OBJECT(capture_notice_),
                                 reinterpret_cast<gpointer*>(&capture_notice_));
  }
}

void PageRequests::prepare_context(WebKitWebContext* context, const WebViewSpec& spec) {
  if (spec.spell_checking && !spec.language.empty()) {
    std::string language = spec.language;
    // Turns a web language tag into the form dictionaries are named by: "en-US" becomes "en_US".
    std::ranges::replace(language, '-', '_');
    // The context owns this copy and frees it with g_free if no key is ever pressed to claim it.
    g_object_set_data_full(G_OBJECT(context), spelling_language_key, g_strdup(language.c_str()),
                           g_free);
  }
  if (!spec.permissions) return;
  // Pages learn at once which origins may notify, as they would in a browser.
  g_object_set_data_full(
      G_OBJECT(context), permissions_key, new std::shared_ptr<PermissionMemory>(spec.permissions),
      [](gpointer data) { delete static_cast<std::shared_ptr<PermissionMemory>*>(data); });
  g_signal_connect(context, "initialize-notification-permissions",
                   G_CALLBACK(+[](WebKitWebContext* initialized, gpointer) {
                     auto* memory = static_cast<std::shared_ptr<PermissionMemory>*>(
                         g_object_get_data(G_OBJECT(initialized), permissions_key));
                     // Read anew each time the signal comes, so answers given since the context
                     // was prepared are included.
                     const auto answers = (*memory)->notification_answers();
                     GList* allowed = security_origins(answers, true);
                     GList* refused = security_origins(answers, false);
                     webkit_web_context_initialize_notification_permissions(initialized, allowed,
                                                                            refused);
                     // The call does not take over the lists, so both are released here.
                     free_origins(allowed);
                     free_origins(refused);
                   }),
                   nullptr);
}

// Returns TRUE on every path, which tells WebKit that the request is dealt with here, even when
// the answer only comes later from a prompt.
gboolean PageRequests::on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request,
                                             gpointer data) {
  auto* self = static_cast<PageRequests*>(data);
  const std::vector<PermissionKind> kinds = kinds_of(request);
  // Refused without a prompt when the kind is unknown or there is no permission memory to decide
  // by. The code below, including ask, may therefore rely on permissions_.
  if (kinds.empty() || !self->permissions_) {
    webkit_permission_request_deny(request);
    return TRUE;
  }
  const gchar* uri = webkit_web_view_get_uri(view);
  // A frame may be the one asking, so the addresses collected by on_frame_navigation go along with
  // the page's own. A view without an address passes an empty string.
  const PermissionDecision decision = self->permissions_->decide(
      {.kinds = kinds, .page_url = uri != nullptr ? uri : "", .frame_urls = self->frame_urls_});
  switch (decision.outcome) {
    case PermissionDecision::Outcome::allow:
      webkit_permission_request_allow(request);
      break;
    case PermissionDecision::Outcome::deny:
      webkit_permission_request_deny(request);
      break;
    case PermissionDecision::Outcome::ask:
      self->ask(request, decision);
      break;
  }
  return TRUE;
}

// Shows a Block/Allow bar and returns without answering. Each request gets its own bar, so several
// may stand in the notice area at once, and each answers only its own request.
void PageRequests::ask(WebKitPermissionRequest* request, const PermissionDecision& decision) {
  struct Pending {
    GObjectRef<WebKitPermissionRequest> request;
    std::shared_ptr<PermissionMemory> permissions;
    PermissionDecision decision;
  };
  GtkWidget* bar = gtk_info_bar_new_with_buttons("_Block", GTK_RESPONSE_REJECT, "_Allow",
                                                 GTK_RESPONSE_ACCEPT, nullptr);
  gtk_info_bar_set_show_close_button(GTK_INFO_BAR(bar), TRUE);
  gtk_info_bar_set_message_type(GTK_INFO_BAR(bar), GTK_MESSAGE_QUESTION);
  gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(bar))),
                    gtk_label_new(decision.question.c_str()));
  // The bar owns all it needs for the answer, including a reference that keeps the request alive
  // after the signal has returned. It does not touch this object, and the closure's notifier
  // deletes the data when the handler goes.
  auto* pending = new Pending{GObjectRef<WebKitPermissionRequest>::take_new_reference(request),
                              permissions_, decision};
  g_signal_connect_data(
      bar, "response", G_CALLBACK(+[](GtkInfoBar* answered, gint response, gpointer data) {
        auto* waiting = static_cast<Pending*>(data);
        // The close button gives another response than Block or Allow, so it counts as a refusal
        // here and skips the remembering below.
        const bool allowed = response == GTK_RESPONSE_ACCEPT;
        // Closing the prompt is no answer to remember, and no permission.
        if (response == GTK_RESPONSE_ACCEPT || response == GTK_RESPONSE_REJECT) {
          waiting->permissions->remember_answer(waiting->decision, allowed);
        }
        answer(waiting->request.get(), allowed);
        // Comes last, because destroying the bar also drops this handler and with it the data used
        // above.
        gtk_widget_destroy(GTK_WIDGET(answered));
      }),
      pending, [](gpointer data, GClosure*) { delete static_cast<Pending*>(data); },
      static_cast<GConnectFlags>(0));
  gtk_box_pack_start(notice_area_, bar, FALSE, FALSE, 0);
  gtk_widget_show_all(bar);
}

// Answers from memory only and never prompts. For "camera" with a remembered refusal the page is
// told denied; with no remembered answer, an unknown name or no permission memory it is told
// prompt.
gboolean PageRequests::on_permission_query(WebKitWebView*, WebKitPermissionStateQuery* query,
                                           gpointer data) {
  auto* self = static_cast<PageRequests*>(data);
  const gchar* name = webkit_permission_state_query_get_name(query);
  const auto kind = std::ranges::find_if(
      query_names, [name](const auto& known) { return g_strcmp0(known.second, name) == 0; });
  WebKitPermissionState state = WEBKIT_PERMISSION_STATE_PROMPT;
  if (kind != std::end(query_names) && self->permissions_) {
    // The querying document's own origin.
    gchar* origin =
        webkit_security_origin_to_string(webkit_permission_state_query_get_security_origin(query));
    if (auto remembered = self->permissions_->recall(
            self->permissions_->origin_of(origin != nullptr ? origin : ""), kind->first)) {
      // The optional says whether there is an answer at all, the value inside it which one.
      state = *remembered ? WEBKIT_PERMISSION_STATE_GRANTED : WEBKIT_PERMISSION_STATE_DENIED;
    }
    g_free(origin);
  }
  // Reached on every path, as the page's query stays open until it is finished.
  webkit_permission_state_query_finish(query, state);
  return TRUE;
}

gboolean PageRequests::on_frame_navigation(WebKitWebView* view, WebKitPolicyDecision* decision,
                                           WebKitPolicyDecisionType type, gpointer data) {
  // Other decision types, such as new windows and responses, say nothing about which frames the
  // page holds.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // The view's own address is the top-level document's; any other may be a
  // frame's. One refused later is kept all the same: it can only add a
  // possible asker.
  if (uri == nullptr || g_strcmp0(webkit_web_view_get_uri(view), uri) == 0) return FALSE;
  auto& frames = static_cast<PageRequests*>(data)->frame_urls_;
  // Each address is kept once, however often a frame returns to it, until the next top-level
  // document is committed.
  if (std::ranges::find(frames, uri) == frames.end()) frames.emplace_back(uri);
  // The decision is the web view's.
  return FALSE;
}

// Keeps a single warning bar in step with the page: made at the first capture, given new text when
// the set of devices changes, and removed when nothing is captured. A muted device still counts,
// because only the state NONE is left out.
void PageRequests::on_capture_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
  auto* self = static_cast<PageRequests*>(data);
  std::vector<PermissionKind> capturing;
  if (webkit_web_view_get_microphone_capture_state(view) != WEBKIT_MEDIA_CAPTURE_STATE_NONE) {
    capturing.push_back(PermissionKind::microphone);
  }
  if (webkit_web_view_get_camera_capture_state(view) != WEBKIT_MEDIA_CAPTURE_STATE_NONE) {
    capturing.push_back(PermissionKind::camera);
  }
  if (webkit_web_view_get_display_capture_state(view) != WEBKIT_MEDIA_CAPTURE_STATE_NONE) {
    capturing.push_back(PermissionKind::screen);
  }
  if (capturing.empty() || !self->permissions_) {
    // Destroying the bar also sets capture_notice_ to null through the weak pointer, so the next
    // capture makes a new one.
    if (self->capture_notice_ != nullptr) gtk_widget_destroy(self->capture_notice_);
    return;
  }
  const gchar* uri = webkit_web_view_get_uri(view);
  const std::string text = self->permissions_->capture_notice(uri != nullptr ? uri : "", capturing);
  if (self->capture_notice_ == nullptr) {
    GtkWidget* bar = gtk_info_bar_new_with_buttons("_Stop", GTK_RESPONSE_REJECT, nullptr);
    gtk_info_bar_set_message_type(GTK_INFO_BAR(bar), GTK_MESSAGE_WARNING);
    gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(bar))),
                      gtk_label_new(nullptr));
    // Stopping ends every capture of the page; the page sees its tracks end.
    g_signal_connect(
        bar, "response", G_CALLBACK(+[](GtkInfoBar*, gint, gpointer stopped) {
          auto* captured = WEBKIT_WEB_VIEW(stopped);
          // The bar is not destroyed here: these changes come back as property notifications, and
          // on_capture_changed removes it when no capture is left.
          webkit_web_view_set_microphone_capture_state(captured, WEBKIT_MEDIA_CAPTURE_STATE_NONE);
          webkit_web_view_set_camera_capture_state(captured, WEBKIT_MEDIA_CAPTURE_STATE_NONE);
          webkit_web_view_set_display_capture_state(captured, WEBKIT_MEDIA_CAPTURE_STATE_NONE);
        }),
        view);
    // Sets the member to null whenever the bar is destroyed, also when the window takes it down,
    // so the null checks in this method stay true.
    g_object_add_weak_pointer(G_OBJECT(bar), reinterpret_cast<gpointer*>(&self->capture_notice_));
    self->capture_notice_ = bar;
    gtk_box_pack_start(self->notice_area_, bar, FALSE, FALSE, 0);
  }
  GList* children = gtk_container_get_children(
      GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(self->capture_notice_))));
  // The label added when the bar was made is the first child. Only the list is ours to free, not
  // the widgets in it.
  gtk_label_set_text(GTK_LABEL(children->data), text.c_str());
  g_list_free(children);
  gtk_widget_show_all(self->capture_notice_);
}

gboolean PageRequests::on_show_notification(WebKitWebView*, WebKitNotification* notification,
                                            gpointer data) {
  // A message the user has not seen: the window's taskbar entry asks for
  // attention (_NET_WM_STATE_DEMANDS_ATTENTION) until the window has focus.
  // GTK's Wayland backend has no such request and drops the hint; there the
  // notification itself and the launcher entry's urgent flag ask.
  auto* shown_in = GTK_WINDOW(static_cast<PageRequests*>(data)->window_);
  // Skipped for an active window: the hint is cleared by a focus-in event, and a window that
  // already has focus would not get one.
  if (!gtk_window_is_active(shown_in)) gtk_window_set_urgency_hint(shown_in, TRUE);
  // The engine shows it; a click on it brings the window to the front.
  g_signal_connect(notification, "clicked", G_CALLBACK(+[](WebKitNotification*, gpointer window) {
                     present_window(GTK_WIDGET(window));
                   }),
                   static_cast<PageRequests*>(data)->window_);
  // FALSE leaves showing the notification to WebKit.
  return FALSE;
}

// No item may open a window, and there are no developer tools.
gboolean PageRequests::on_context_menu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent*,
                                       WebKitHitTestResult*, gpointer data) {
  static constexpr WebKitContextMenuAction removed[] = {
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW,
      WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT,
  };
  // A copy of the list, because removing an entry changes the menu's own list while it is being
  // walked. The entries themselves are not copied.
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* item = items; item != nullptr; item = item->next) {
    auto* entry = static_cast<WebKitContextMenuItem*>(item->data);
    if (std::ranges::find(removed, webkit_context_menu_item_get_stock_action(entry)) !=
        std::end(removed)) {
      webkit_context_menu_remove(menu, entry);
    }
  }
  g_list_free(items);
  auto* self = static_cast<PageRequests*>(data);
  const gchar* uri = webkit_web_view_get_uri(view);
  if (self->permissions_ && uri != nullptr) {
    // As a browser's page information offers it: the site asks again.
    GSimpleAction* forget = g_simple_action_new("forget-site-permissions", nullptr);
    // Holds a copy of the address, as the view's string may change before the item is chosen; the
    // site forgotten is the one the menu was opened on.
    struct Forgotten {
      PageRequests* requests;
      std::string page_url;
    };
    g_signal_connect_data(
        forget, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
          const auto* site = static_cast<Forgotten*>(data);
          // forget_site returns the text to show, and without a file the notice has no button
          // besides its close button.
          site->requests->notice(site->requests->permissions_->forget_site(site->page_url),
                                 std::nullopt, GTK_MESSAGE_INFO);
        }),
        new Forgotten{self, uri},
        [](gpointer data, GClosure*) { delete static_cast<Forgotten*>(data); },
        static_cast<GConnectFlags>(0));
    webkit_context_menu_append(menu, webkit_context_menu_item_new_separator());
    webkit_context_menu_append(menu, webkit_context_menu_item_new_from_gaction(
                                         G_ACTION(forget), "_Forget Site Permissions", nullptr));
    // The menu item holds its own reference to the action, so ours can go.
    g_object_unref(forget);
  }
  // FALSE shows the menu as edited here; TRUE would suppress it.
  return FALSE;
}

void PageRequests::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* self = static_cast<PageRequests*>(data);
  // The signal belongs to the context, which other views may share, so downloads of another view
  // are left to whoever handles that view.
  if (webkit_download_get_web_view(download) != self->view_) return;
  // With this off, a destination that already exists makes the download fail instead of replacing
  // the file.
  webkit_download_set_allow_overwrite(download, FALSE);
  // A download may outlive the window; its reports stop when we go.
  const auto connect = [self, download](const char* signal, GCallback callback) {
    self->connections_.emplace_back(download, g_signal_connect(download, signal, callback, self));
  };
  connect("decide-destination",
          G_CALLBACK(+[](WebKitDownload* decided, gchar* suggested, gpointer owner) -> gboolean {
            auto* requests = static_cast<PageRequests*>(owner);
            const std::filesystem::path folder = download_folder();
            std::error_code error;
            // The overload with an error code does not throw, as an exception must not pass
            // through the C code that calls this handler.
            std::filesystem::create_directories(folder, error);
            // The program's own chooser names the file if there is one, and gets an empty string
            // when WebKit suggests no name. Otherwise the file is called "download" in the
            // download folder.
            const std::filesystem::path target =
                requests->destination_
                    ? requests->destination_(folder, suggested != nullptr ? suggested : "")
                    : folder / "download";
            // WebKit's destination is a URI here, while the chooser deals in paths; the finished
            // handler converts it back.
            gchar* uri = g_filename_to_uri(target.c_str(), nullptr, nullptr);
            if (uri != nullptr) webkit_download_set_destination(decided, uri);
            g_free(uri);
            // TRUE says the destination is settled, so WebKit's default handler does not choose
            // one.
            return TRUE;
          }));
  connect("finished", G_CALLBACK(+[](WebKitDownload* finished, gpointer owner) {
            auto* requests = static_cast<PageRequests*>(owner);
            const gchar* uri = webkit_download_get_destination(finished);
            gchar* path = uri != nullptr ? g_filename_from_uri(uri, nullptr, nullptr) : nullptr;
            // No destination was set or it is not a local file, so there is nothing to report and
            // nothing to free.
            if (path == nullptr) return;
            // A failed download was reported already and leaves no file.
            if (g_file_test(path, G_FILE_TEST_EXISTS)) {
              const std::filesystem::path file = path;
              requests->notice("Downloaded " + file.filename().string(), file, GTK_MESSAGE_INFO);
            }
            g_free(path);
          }));
  connect("failed", G_CALLBACK(+[](WebKitDownload* failed, GError* error, gpointer owner) {
            if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR,
                                WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) {
              // The user ended the download, so it needs no error notice.
              return;
            }
            const gchar* uri = webkit_uri_request_get_uri(webkit_download_get_request(failed));
            static_cast<PageRequests*>(owner)->notice(
                std::string("Download failed: ") + (uri != nullptr ? uri : ""), std::nullopt,
                GTK_MESSAGE_ERROR);
          }));
}

// Adds a closable bar to the notice area. Passing a file adds a button that shows it in its
// folder; any response, including that button, then removes the bar.
void PageRequests::notice(const std::string& text,
                          const std::optional<std::filesystem::path>& shown_file,
                          GtkMessageType type) {
  GtkWidget* bar =
      shown_file ? gtk_info_bar_new_with_buttons("_Show in folder", GTK_RESPONSE_ACCEPT, nullptr)
                 : gtk_info_bar_new();
  gtk_info_bar_set_show_close_button(GTK_INFO_BAR(bar), TRUE);
  gtk_info_bar_set_message_type(GTK_INFO_BAR(bar), type);
  gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(bar))),
                    gtk_label_new(text.c_str()));
  struct Shown {
    std::filesystem::path file;
    std::function<VoidResult(const std::vector<std::filesystem::path>&)> show_items;
  };
  // An empty path stands for no file. The callback is copied so that the bar still works if it
  // outlives this object.
  auto* shown = new Shown{shown_file.value_or(std::filesystem::path()), show_items_};
  g_signal_connect_data(
      bar, "response", G_CALLBACK(+[](GtkInfoBar* answered, gint response, gpointer data) {
        auto* item = static_cast<Shown*>(data);
        if (response == GTK_RESPONSE_ACCEPT && !item->file.empty()) {
          // The result is dropped on purpose: the bar closes whether or not the file manager could
          // be reached.
          static_cast<void>(item->show_items({item->file}));
        }
        gtk_widget_destroy(GTK_WIDGET(answered));
      }),
      shown, [](gpointer data, GClosure*) { delete static_cast<Shown*>(data); },
      static_cast<GConnectFlags>(0));
  gtk_box_pack_start(notice_area_, bar, FALSE, FALSE, 0);
  gtk_widget_show_all(bar);
}

}  // namespace quorvane::platform::gtk
