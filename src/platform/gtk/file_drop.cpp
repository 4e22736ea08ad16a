/*
 * Turns GTK's drag signals on one widget into reports that files from another program entered,
 * moved, left or were dropped. The motion handler asks for the URI list when a drag begins, and
 * the data handler reports the entry once that list arrives. A drop asks for the list again, and
 * the stage tells the data handler which of the two it is completing. Leaves are held back in an
 * idle source so that a drop can still cancel them.
 */
#include "platform/gtk/file_drop.hpp"

namespace quorvane::platform::gtk {
namespace {

GdkAtom uri_list_atom() {
  return gdk_atom_intern_static_string("text/uri-list");
}

// A drag from inside this program (text selected in the page, say) is the
// page's own business.
bool from_another_program(GdkDragContext* context) {
  return gtk_drag_get_source_widget(context) == nullptr;
}

// Atoms are interned, so equal names give equal atoms and comparing them is enough. This looks
// only at the offered types and transfers no data.
bool offers_files(GdkDragContext* context) {
  for (GList* target = gdk_drag_context_list_targets(context); target != nullptr;
       target = target->next) {
    if (GDK_POINTER_TO_ATOM(target->data) == uri_list_atom()) return true;
  }
  return false;
}

std::vector<std::string> local_paths(GtkSelectionData* data) {
  std::vector<std::string> paths;
  gchar** uris = gtk_selection_data_get_uris(data);
  if (uris == nullptr) return paths;
  for (gchar** uri = uris; *uri != nullptr; ++uri) {
    if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
      paths.emplace_back(path);
      g_free(path);
    }
  }
  g_strfreev(uris);
  return paths;
}

}  // namespace

FileDropReporter::FileDropReporter(GtkWidget* widget, WindowEventSink events)
    : widget_(widget), events_(std::move(events)) {
  const auto connect = [this](const char* signal, GCallback callback) {
    connections_.emplace_back(widget_, g_signal_connect(widget_, signal, callback, this));
  };
  connect("drag-motion", G_CALLBACK(&FileDropReporter::on_motion));
  connect("drag-leave", G_CALLBACK(&FileDropReporter::on_leave));
  connect("drag-drop", G_CALLBACK(&FileDropReporter::on_drop));
  connect("drag-data-received", G_CALLBACK(&FileDropReporter::on_data));
}

FileDropReporter::~FileDropReporter() {
  // The handlers go first, so no signal can queue another leave after the check below. The idle
  // source holds a raw pointer to this object and must not outlive it.
  connections_.clear();
  if (leave_source_ != 0) g_source_remove(leave_source_);
}

PhysicalPosition FileDropReporter::physical(gint x, gint y) const {
  // GTK reports logical pixels: at scale 2, (10, 20) becomes (20, 40).
  const int scale = gtk_widget_get_scale_factor(widget_);
  return {x * scale, y * scale};
}

gboolean FileDropReporter::on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                                     guint time, gpointer data) {
  auto* self = static_cast<FileDropReporter*>(data);
  if (!from_another_program(context)) return FALSE;
  if (!offers_files(context)) {
    // An action of zero tells the source that nothing would be accepted here, and returning TRUE
    // keeps the widget's own handling from running.
    gdk_drag_status(context, static_cast<GdkDragAction>(0), time);
    return TRUE;
  }
  self->position_ = self->physical(x, y);
  if (self->stage_ == Stage::idle) {
    // Leaving idle makes this request happen once: motions that come before the answer only update
    // the position, which the entry report then uses.
    self->stage_ = Stage::awaiting_paths;
    gtk_drag_get_data(widget, context, uri_list_atom(), time);
  } else if (self->stage_ == Stage::entered) {
    self->events_(window_event::DragMoved{self->position_});
  }
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

// GTK sends a leave before every drop too; only a leave that no drop
// follows is the drag going away.
void FileDropReporter::on_leave(GtkWidget*, GdkDragContext* context, guint, gpointer data) {
  auto* self = static_cast<FileDropReporter*>(data);
  if (!from_another_program(context) || self->stage_ == Stage::idle) return;
  if (self->leave_source_ == 0)
    self->leave_source_ = g_idle_add(&FileDropReporter::report_leave, self);
}

gboolean FileDropReporter::report_leave(gpointer data) {
  auto* self = static_cast<FileDropReporter*>(data);
  self->leave_source_ = 0;
  // Only a drag whose entry was reported gets a leave report. One still awaiting its paths goes
  // quietly back to idle, where a late list is ignored.
  if (self->stage_ == Stage::entered) self->events_(window_event::DragLeft{});
  if (self->stage_ != Stage::dropping) self->stage_ = Stage::idle;
  return G_SOURCE_REMOVE;
}

gboolean FileDropReporter::on_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                                   guint time, gpointer data) {
  auto* self = static_cast<FileDropReporter*>(data);
  if (!from_another_program(context)) return FALSE;
  if (self->leave_source_ != 0) {
    g_source_remove(self->leave_source_);
    self->leave_source_ = 0;
  }
  // A drop while the first list is still awaited is accepted. Whichever list arrives first
  // completes it and the other finds the stage idle, so a drop can be reported without an entry
  // before it.
  if (self->stage_ == Stage::idle || !offers_files(context)) {
    gtk_drag_finish(context, FALSE, FALSE, time);
    return TRUE;
  }
  self->position_ = self->physical(x, y);
  self->stage_ = Stage::dropping;
  gtk_drag_get_data(widget, context, uri_list_atom(), time);
  return TRUE;
}

void FileDropReporter::on_data(GtkWidget* widget, GdkDragContext* context, gint, gint,
                               GtkSelectionData* selection, guint, guint time, gpointer data) {
  auto* self = static_cast<FileDropReporter*>(data);
  if (!from_another_program(context)) return;
  // The data was asked for by us, not by the page.
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  auto paths = local_paths(selection);
  if (self->stage_ == Stage::awaiting_paths) {
    // A drag with no local file behind it is not a file drag.
    self->stage_ = paths.empty() ? Stage::idle : Stage::entered;
    if (!paths.empty()) self->events_(window_event::DragEntered{std::move(paths), self->position_});
  } else if (self->stage_ == Stage::dropping) {
    self->stage_ = Stage::idle;
    // Noted before the paths are moved into the event, because the source must still be told
    // whether the drop succeeded.
    const bool dropped = !paths.empty();
    if (dropped) self->events_(window_event::DragDropped{std::move(paths), self->position_});
    gtk_drag_finish(context, dropped, FALSE, time);
  }
}

}  // namespace quorvane::platform::gtk
