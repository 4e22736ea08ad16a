/*
 * Puts browser shortcuts and a floating find bar on a web view's window, and holds the view's zoom
 * at 1. A shortcut key goes to the page first, unless the find bar has the focus, and then to
 * run_shortcut, which acts on the view or the bar. The entry, the buttons and the keys drive one
 * WebKit find controller, whose signals come back as text in the match label. The controller also
 * holds the text last searched for, by which search() chooses between a fresh search and a step.
 */
#include "platform/gtk/browser_keys.hpp"

#include <string>

namespace quorvane::platform::gtk {
namespace {

constexpr guint max_counted_matches = 1000;

// Only these modifiers tell shortcuts apart; lock keys do not.
GdkModifierType shortcut_modifiers(const GdkEventKey& event) {
  return static_cast<GdkModifierType>(event.state &
                                      (GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK));
}

// Must list every key run_shortcut handles, since other keys return to GTK before that call. The
// Ctrl letters tolerate extra modifiers, so Ctrl+Shift+R still counts; F5, F3 and Escape count
// with any.
bool is_shortcut(const GdkEventKey& event) {
  const GdkModifierType modifiers = shortcut_modifiers(event);
  // Shift turns r into R, so the key is lowered before matching; run_shortcut reads Shift from the
  // modifiers instead.
  const guint key = gdk_keyval_to_lower(event.keyval);
  switch (key) {
    case GDK_KEY_F5:
    case GDK_KEY_F3:
    case GDK_KEY_Escape:
      return true;
    case GDK_KEY_r:
    case GDK_KEY_f:
    case GDK_KEY_p:
    case GDK_KEY_g:
      return (modifiers & GDK_CONTROL_MASK) != 0;
    case GDK_KEY_Left:
    case GDK_KEY_Right:
      // An exact match: Alt+Left counts, Ctrl+Alt+Left does not.
      return modifiers == GDK_MOD1_MASK;
    default:
      return false;
  }
}

}  // namespace

BrowserKeys::BrowserKeys(GtkWidget* window, GtkOverlay* overlay, WebKitWebView* view)
    : window_(window), view_(view), find_(webkit_web_view_get_find_controller(view)) {
  find_bar_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  gtk_widget_set_name(find_bar_, "find-bar");
  gtk_widget_set_halign(find_bar_, GTK_ALIGN_END);
  gtk_widget_set_valign(find_bar_, GTK_ALIGN_START);
  gtk_widget_set_margin_end(find_bar_, 12);
  gtk_widget_set_margin_top(find_bar_, 8);
  gtk_style_context_add_class(gtk_widget_get_style_context(find_bar_), "background");
  find_entry_ = gtk_search_entry_new();
  match_count_ = gtk_label_new("");
  GtkWidget* previous = gtk_button_new_from_icon_name("go-up-symbolic", GTK_ICON_SIZE_BUTTON);
  GtkWidget* next = gtk_button_new_from_icon_name("go-down-symbolic", GTK_ICON_SIZE_BUTTON);
  GtkWidget* close = gtk_button_new_from_icon_name("window-close-symbolic", GTK_ICON_SIZE_BUTTON);
  for (GtkWidget* part : {find_entry_, match_count_, previous, next, close}) {
    gtk_box_pack_start(GTK_BOX(find_bar_), part, FALSE, FALSE, 0);
  }
  gtk_overlay_add_overlay(overlay, find_bar_);
  gtk_widget_show_all(find_bar_);
  // Hides only the bar: its children stay marked visible, so open_find_bar has to show just the
  // bar itself.
  gtk_widget_hide(find_bar_);

  // Each handler gets this as a bare pointer, so none may run once the object is gone;
  // connections_ keeps them all for the destructor to drop.
  const auto connect = [this](gpointer instance, const char* signal, GCallback callback) {
    connections_.emplace_back(instance, g_signal_connect(instance, signal, callback, this));
  };
  connect(window_, "key-press-event", G_CALLBACK(&BrowserKeys::on_key_press));
  connect(find_entry_, "search-changed", G_CALLBACK(+[](GtkSearchEntry*, gpointer self) {
            static_cast<BrowserKeys*>(self)->search(false);
          }));
  connect(find_entry_, "activate", G_CALLBACK(+[](GtkEntry*, gpointer self) {
            webkit_find_controller_search_next(static_cast<BrowserKeys*>(self)->find_);
          }));
  connect(find_entry_, "stop-search", G_CALLBACK(+[](GtkSearchEntry*, gpointer self) {
            static_cast<BrowserKeys*>(self)->close_find_bar();
          }));
  connect(previous, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
            webkit_find_controller_search_previous(static_cast<BrowserKeys*>(self)->find_);
          }));
  connect(next, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
            webkit_find_controller_search_next(static_cast<BrowserKeys*>(self)->find_);
          }));
  connect(close, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
            static_cast<BrowserKeys*>(self)->close_find_bar();
          }));
  connect(
      find_, "counted-matches", G_CALLBACK(+[](WebKitFindController*, guint count, gpointer self) {
        const std::string text = count == 1 ? "1 match" : std::to_string(count) + " matches";
        gtk_label_set_text(GTK_LABEL(static_cast<BrowserKeys*>(self)->match_count_), text.c_str());
      }));
  connect(find_, "failed-to-find-text", G_CALLBACK(+[](WebKitFindController*, gpointer self) {
            gtk_label_set_text(GTK_LABEL(static_cast<BrowserKeys*>(self)->match_count_),
                               "No matches");
          }));
}

BrowserKeys::~BrowserKeys() {
  connections_.clear();
}

// The page sees the key first. WebKit answers asynchronously: it takes the
// key now, and when the page leaves it alone, hands the same event back to
// the window, which then reaches the web view's parent handler; only then
// is the shortcut ours.
gboolean BrowserKeys::on_key_press(GtkWidget* window, GdkEventKey* event, gpointer data) {
  auto* self = static_cast<BrowserKeys*>(data);
  if (!is_shortcut(*event)) return FALSE;
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window));
  // With the focus in the find bar the shortcut runs at once, so Escape there closes the bar
  // through run_shortcut, before the entry sees the key.
  const bool in_find_bar = focus != nullptr && gtk_widget_is_ancestor(focus, self->find_bar_);
  if (!in_find_bar && gtk_window_propagate_key_event(GTK_WINDOW(window), event)) return TRUE;
  return self->run_shortcut(*event);
}

// Relies on is_shortcut having checked Ctrl and Alt: called directly, a plain r would reload. A
// false result lets GTK carry on with the key.
bool BrowserKeys::run_shortcut(const GdkEventKey& event) {
  const GdkModifierType modifiers = shortcut_modifiers(event);
  const bool shift = (modifiers & GDK_SHIFT_MASK) != 0;
  switch (gdk_keyval_to_lower(event.keyval)) {
    case GDK_KEY_F5:
    case GDK_KEY_r:
      shift ? webkit_web_view_reload_bypass_cache(view_) : webkit_web_view_reload(view_);
      return true;
    case GDK_KEY_f:
      open_find_bar();
      return true;
    case GDK_KEY_F3:
    case GDK_KEY_g:
      // The entry keeps its text when the bar closes, so F3 still searches for it while the bar is
      // hidden.
      search(shift);
      return true;
    case GDK_KEY_p: {
      WebKitPrintOperation* print = webkit_print_operation_new(view_);
      webkit_print_operation_run_dialog(print, GTK_WINDOW(window_));
      g_object_unref(print);
      return true;
    }
    case GDK_KEY_Left:
      webkit_web_view_go_back(view_);
      return true;
    case GDK_KEY_Right:
      webkit_web_view_go_forward(view_);
      return true;
    case GDK_KEY_Escape:
      // One press does one thing: the bar comes before the load, so stopping a load with the bar
      // open takes a second Escape.
      if (gtk_widget_get_visible(find_bar_)) {
        close_find_bar();
      } else if (webkit_web_view_is_loading(view_)) {
        webkit_web_view_stop_loading(view_);
      } else {
        return false;
      }
      return true;
    default:
      return false;
  }
}

void BrowserKeys::open_find_bar() {
  gtk_widget_show(find_bar_);
  gtk_widget_grab_focus(find_entry_);
  // Selects any earlier text so that typing replaces it.
  gtk_editable_select_region(GTK_EDITABLE(find_entry_), 0, -1);
}

void BrowserKeys::close_find_bar() {
  webkit_find_controller_search_finish(find_);
  gtk_label_set_text(GTK_LABEL(match_count_), "");
  gtk_widget_hide(find_bar_);
  // Gives the page the focus back; hiding the bar alone would leave typing with nowhere to go.
  gtk_widget_grab_focus(GTK_WIDGET(view_));
}

void BrowserKeys::search(bool backwards) {
  const char* text = gtk_entry_get_text(GTK_ENTRY(find_entry_));
  if (text == nullptr || text[0] == '\0') {
    webkit_find_controller_search_finish(find_);
    gtk_label_set_text(GTK_LABEL(match_count_), "");
    return;
  }
  const guint options = WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND |
                        (backwards ? WEBKIT_FIND_OPTIONS_BACKWARDS : 0);
  const gchar* current = webkit_find_controller_get_search_text(find_);
  // Typing ab after a starts a new count and search; F3 on the unchanged ab only steps to the next
  // match, without counting again.
  if (current != nullptr && g_strcmp0(current, text) == 0) {
    backwards ? webkit_find_controller_search_previous(find_)
              : webkit_find_controller_search_next(find_);
    return;
  }
  webkit_find_controller_count_matches(find_, text, options, max_counted_matches);
  webkit_find_controller_search(find_, text, options, max_counted_matches);
}

ZoomLock::ZoomLock(WebKitWebView* view)
    : connection_(view,
                  g_signal_connect(view, "notify::zoom-level",
                                   G_CALLBACK(+[](WebKitWebView* zoomed, GParamSpec*, gpointer) {
                                     // Setting the level notifies again, and this test ends the
                                     // round: 1.25 is set to 1.0, then the second call finds 1.0
                                     // and does nothing.
                                     if (webkit_web_view_get_zoom_level(zoomed) != 1.0) {
                                       webkit_web_view_set_zoom_level(zoomed, 1.0);
                                     }
                                   }),
                                   nullptr)) {}

}  // namespace quorvane::platform::gtk
