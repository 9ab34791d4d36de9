// File drags over the page: the web view handles them as usual, and the page
// also hears of them as "kr://drag-drop" events with the dropped files' paths.
#include "platform/linux/shell/shell.hpp"

namespace kr::app::linux_shell {

namespace {
constexpr std::string_view drag_drop_event = "kr://drag-drop";
}  // namespace

void LinuxWindow::drag_event(const char* type, const std::vector<std::string>& paths) {
  (void)emit(drag_drop_event, fmt::format(R"({{"type":"{}","paths":{}}})", type, json_string_array(paths)));
}

gboolean LinuxWindow::on_drag_motion(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer self) {
  auto* w = static_cast<LinuxWindow*>(self);
  if (!w->dragging_) {
    w->dragging_ = true;
    w->drag_paths_.clear();
    w->drag_event("enter", {});
  }
  w->drag_event("over", {});
  return FALSE;
}

void LinuxWindow::on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer self) {
  // GTK leaves just before it drops; whether this was a drop is known only
  // once the same turn of the loop is over.
  g_idle_add(
      +[](gpointer data) -> gboolean {
        auto* win = static_cast<LinuxWindow*>(data);
        if (win->dragging_ && !win->drop_pending_) win->end_drag(false);
        return G_SOURCE_REMOVE;
      },
      self);
}

gboolean LinuxWindow::on_drag_drop(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer self) {
  auto* w = static_cast<LinuxWindow*>(self);
  w->drop_pending_ = true;
  // The paths may still be on their way from the drag source.
  g_timeout_add(
      200,
      +[](gpointer data) -> gboolean {
        auto* win = static_cast<LinuxWindow*>(data);
        if (win->drop_pending_) win->end_drag(true);
        return G_SOURCE_REMOVE;
      },
      self);
  return FALSE;
}

void LinuxWindow::on_drag_data(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint,
                               gpointer self) {
  auto* w = static_cast<LinuxWindow*>(self);
  gchar** uris = gtk_selection_data_get_uris(data);
  if (uris == nullptr) return;
  std::vector<std::string> paths;
  for (gchar** u = uris; *u != nullptr; ++u) {
    if (GString path{g_filename_from_uri(*u, nullptr, nullptr)}) paths.emplace_back(path.get());
  }
  g_strfreev(uris);
  if (!paths.empty()) w->drag_paths_ = std::move(paths);
  if (w->drop_pending_ && !w->drag_paths_.empty()) w->end_drag(true);
}

void LinuxWindow::end_drag(bool dropped) {
  if (dropped) {
    // Dropped files may be shown before they join the library.
    shell_.allow_files(drag_paths_);
    drag_event("drop", drag_paths_);
  } else {
    drag_event("leave", {});
  }
  dragging_ = false;
  drop_pending_ = false;
  drag_paths_.clear();
}

}  // namespace kr::app::linux_shell
