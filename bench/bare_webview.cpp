// The floor for start-up and soak figures: a bare WebKitGTK program that
// opens one 1280 × 820 window with one web view on the address it is given,
// and nothing else. Usage: bare_webview [--tuned] URL
//
// Without --tuned it keeps the engine's defaults. With --tuned it makes the
// two rendering choices the program makes on a machine without a GPU render
// node (hardware acceleration "never", classic scrollbars), under the same
// condition, so that a comparison shows what the shell itself costs.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <filesystem>
#include <string_view>

namespace {

// The program looks for a GPU the same way: a render node in /dev/dri.
bool has_render_node() {
  std::error_code error;
  return std::ranges::any_of(std::filesystem::directory_iterator("/dev/dri", error),
                             [](const std::filesystem::directory_entry& entry) {
                               return entry.path().filename().string().starts_with("renderD");
                             });
}

}  // namespace

int main(int argc, char** argv) {
  const bool tuned = argc == 3 && std::string_view(argv[1]) == "--tuned";
  if (argc != 2 && !tuned) {
    g_printerr("usage: %s [--tuned] URL\n", argv[0]);
    return 2;
  }
  gtk_init(&argc, &argv);
  WebKitSettings* settings = webkit_settings_new();
  if (tuned && !has_render_node()) {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_object_set(gtk_settings_get_default(), "gtk-overlay-scrolling", FALSE, nullptr);
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
  GtkWidget* view = webkit_web_view_new_with_settings(settings);
  g_object_unref(settings);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[argc - 1]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
