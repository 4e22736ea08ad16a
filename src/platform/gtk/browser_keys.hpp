// The shortcut keys people expect of a browser window, and its find bar:
// F5 and Ctrl+R reload, Ctrl+F finds in the page, Ctrl+P prints, Alt+Left
// and Alt+Right go back and forward, Escape stops a load. A page that takes
// a key for itself keeps it: the key reaches the page first.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <vector>

#include "platform/gtk/gobject_ref.hpp"

namespace quorvane::platform::gtk {

class BrowserKeys {
 public:
  // `overlay` holds the web view; the find bar floats over it.
  BrowserKeys(GtkWidget* window, GtkOverlay* overlay, WebKitWebView* view);
  ~BrowserKeys();
  BrowserKeys(const BrowserKeys&) = delete;
  BrowserKeys& operator=(const BrowserKeys&) = delete;

 private:
  static gboolean on_key_press(GtkWidget* window, GdkEventKey* event, gpointer self);
  bool run_shortcut(const GdkEventKey& event);

  void open_find_bar();
  void close_find_bar();
  void search(bool backwards);

  GtkWidget* window_;
  WebKitWebView* view_;
  WebKitFindController* find_;
  GtkWidget* find_bar_;
  GtkWidget* find_entry_;
  GtkWidget* match_count_;
  std::vector<SignalConnection> connections_;
};

// Keeps the page at its own size: no zoom by pinch or keys.
class ZoomLock {
 public:
  explicit ZoomLock(WebKitWebView* view);

 private:
  SignalConnection connection_;
};

}  // namespace quorvane::platform::gtk
