// What a browser does for a page that WebKitGTK leaves to the program:
// permission prompts (remembered per origin and kind, and forgotten from the
// context menu); a notice while the page captures a microphone, camera or
// screen, whose button stops it; notifications that bring the
// window forward when clicked and, shown while it is not focused, make its
// taskbar entry ask for attention until it is; downloads into the user's
// download folder with a notice; spell checking; and a context menu without
// items that would open windows.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <vector>

#include "platform/gtk/gobject_ref.hpp"
#include "platform/port.hpp"

namespace quorvane::platform::gtk {

class PageRequests {
 public:
  // Notices appear in `notice_area`, a box above the page.
  PageRequests(
      GtkWidget* window, GtkBox* notice_area, WebKitWebView* view, const WebViewSpec& spec,
      const std::function<VoidResult(const std::vector<std::filesystem::path>&)>& show_items);
  ~PageRequests();
  PageRequests(const PageRequests&) = delete;
  PageRequests& operator=(const PageRequests&) = delete;

  // Sets the context's notification permissions once, when the context is
  // made; its spelling dictionaries when typing starts.
  static void prepare_context(WebKitWebContext* context, const WebViewSpec& spec);

 private:
  static gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request,
                                        gpointer self);
  static gboolean on_permission_query(WebKitWebView* view, WebKitPermissionStateQuery* query,
                                      gpointer self);
  static gboolean on_frame_navigation(WebKitWebView* view, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer self);
  static void on_capture_changed(WebKitWebView* view, GParamSpec*, gpointer self);
  static gboolean on_show_notification(WebKitWebView* view, WebKitNotification* notification,
                                       gpointer self);
  static gboolean on_context_menu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent* event,
                                  WebKitHitTestResult* hit, gpointer self);
  static void on_download_started(WebKitWebContext* context, WebKitDownload* download,
                                  gpointer self);

  void ask(WebKitPermissionRequest* request, const PermissionDecision& decision);
  void notice(const std::string& text, const std::optional<std::filesystem::path>& shown_file,
              GtkMessageType type);

  GtkWidget* window_;
  GtkBox* notice_area_;
  WebKitWebView* view_;
  std::shared_ptr<PermissionMemory> permissions_;
  std::function<std::filesystem::path(const std::filesystem::path&, std::string_view)> destination_;
  std::function<VoidResult(const std::vector<std::filesystem::path>&)> show_items_;
  std::vector<SignalConnection> connections_;
  // The other documents loaded in the page since it was committed.
  std::vector<std::string> frame_urls_;
  // Shown while the page captures; null otherwise.
  GtkWidget* capture_notice_ = nullptr;
};

}  // namespace quorvane::platform::gtk
