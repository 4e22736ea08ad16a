// The program's main window on the real port, with the engine's mock
// microphones, cameras and screens in place of the machine's devices: a
// machine without a camera can still be asked for one. Everything else (the
// prompts, the answers kept in the profile, the capture notice) is the
// program's own. On standard output, each text a notice above the page shows,
// as it is set: "notice <text>".
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <expected>
#include <iostream>
#include <memory>
#include <string>

#include "platform/gtk/gtk_port.hpp"
#include "shell/startup.hpp"
#include "window/main_window.hpp"

namespace {

using namespace quorvane;

constexpr const char* printed_text_key = "mock-capture-probe-printed";

WebKitWebView* find_web_view(GtkWidget* widget) {
  if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  WebKitWebView* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* child = children; child != nullptr && found == nullptr; child = child->next)
    found = find_web_view(GTK_WIDGET(child->data));
  g_list_free(children);
  return found;
}

WebKitWebView* main_web_view() {
  WebKitWebView* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* window = windows; window != nullptr && found == nullptr; window = window->next)
    found = find_web_view(GTK_WIDGET(window->data));
  g_list_free(windows);
  return found;
}

// Prints a notice's text once for each text its label shows: the test reads
// what the user sees.
void print_notice(GtkLabel* label) {
  const std::string text = gtk_label_get_text(label);
  const auto* printed =
      static_cast<const char*>(g_object_get_data(G_OBJECT(label), printed_text_key));
  if (text.empty() || (printed != nullptr && text == printed)) return;
  g_object_set_data_full(G_OBJECT(label), printed_text_key, g_strdup(text.c_str()), g_free);
  // The test reads each line as it comes.
  std::cout << "notice " << text << '\n' << std::flush;
}

// Follows each label put into a notice's message area. (Drawing and laying
// out skip emission hooks where no handler is connected; parenting does not.)
gboolean follow_notice_label(GSignalInvocationHint*, guint, const GValue* parameters, gpointer) {
  auto* widget = GTK_WIDGET(g_value_get_object(&parameters[0]));
  if (!GTK_IS_LABEL(widget)) return TRUE;
  GtkWidget* bar = gtk_widget_get_ancestor(widget, GTK_TYPE_INFO_BAR);
  // Only the message; the buttons' labels are in the bar too.
  if (bar == nullptr ||
      !gtk_widget_is_ancestor(widget, gtk_info_bar_get_content_area(GTK_INFO_BAR(bar))))
    return TRUE;
  print_notice(GTK_LABEL(widget));
  g_signal_connect(widget, "notify::label",
                   G_CALLBACK(+[](GtkLabel* label, GParamSpec*, gpointer) { print_notice(label); }),
                   nullptr);
  return TRUE;
}

}  // namespace

int main() {
  platform::gtk::GtkPort port;
  return shell::start_application(
      port, [](app::ApplicationBuilder& builder, const std::shared_ptr<bridge::Bridge>& bridge) {
        builder.setup([bridge](app::Application& application) -> app::HookResult {
          if (auto made = window::create_main_window(application, *bridge); !made) return made;
          WebKitWebView* view = main_web_view();
          if (view == nullptr) return std::unexpected("the main window has no web view");
          // The engine reads it when a page asks for a device: the load under
          // way needs nothing of it.
          webkit_settings_set_enable_mock_capture_devices(webkit_web_view_get_settings(view), TRUE);
          g_signal_add_emission_hook(g_signal_lookup("parent-set", GTK_TYPE_WIDGET), 0,
                                     &follow_notice_label, nullptr, nullptr);
          return {};
        });
      });
}
