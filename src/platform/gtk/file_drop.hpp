// Files dragged from other programs onto a widget become the window's drag
// reports; the widget itself (the page) never sees an outside drop.
#pragma once

#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/gtk/gobject_ref.hpp"
#include "platform/port.hpp"

namespace quorvane::platform::gtk {

class FileDropReporter {
 public:
  FileDropReporter(GtkWidget* widget, WindowEventSink events);
  ~FileDropReporter();
  FileDropReporter(const FileDropReporter&) = delete;
  FileDropReporter& operator=(const FileDropReporter&) = delete;

 private:
  enum class Stage { idle, awaiting_paths, entered, dropping };

  static gboolean on_motion(GtkWidget*, GdkDragContext*, gint x, gint y, guint time, gpointer self);
  static void on_leave(GtkWidget*, GdkDragContext*, guint time, gpointer self);
  static gboolean on_drop(GtkWidget*, GdkDragContext*, gint x, gint y, guint time, gpointer self);
  static void on_data(GtkWidget*, GdkDragContext*, gint x, gint y, GtkSelectionData*, guint info,
                      guint time, gpointer self);
  static gboolean report_leave(gpointer self);

  PhysicalPosition physical(gint x, gint y) const;

  GtkWidget* widget_;
  WindowEventSink events_;
  std::vector<SignalConnection> connections_;
  Stage stage_ = Stage::idle;
  PhysicalPosition position_;
  guint leave_source_ = 0;
};

}  // namespace quorvane::platform::gtk
