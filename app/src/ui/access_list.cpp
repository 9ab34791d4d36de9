/*
 * Decides which plugin commands a window may call, from a table of areas and the operations
 * allowed in each. main_window_access fills the table through allow, allows looks a command up in
 * it, and refusal words the error for a command that was turned down. Whatever is not listed is
 * refused.
 */
#include "kr/app/ui/access_list.hpp"

#include <fmt/format.h>

namespace kr::app {

void AccessList::allow(std::string_view area, std::initializer_list<std::string_view> operations) {
  // Indexing creates the area on first use and otherwise finds the existing one, so a later call
  // for the same area adds operations and removes none. main_window_access relies on this when it
  // names "window" twice.
  auto& allowed = areas_[std::string(area)];
  for (std::string_view op : operations) allowed.emplace(op);
}

bool AccessList::allows(std::string_view command) const {
  constexpr std::string_view prefix = "plugin:";
  if (!command.starts_with(prefix)) return false;
  command.remove_prefix(prefix.size());
  // The first bar splits the command: "plugin:window|close" gives area "window" and operation
  // "close". A further bar stays in the operation, which then has to match as a whole.
  const auto bar = command.find('|');
  if (bar == std::string_view::npos) return false;
  const auto area = areas_.find(command.substr(0, bar));
  // Both lookups are exact and respect case, and the area test must come first because the end
  // iterator may not be dereferenced.
  return area != areas_.end() && area->second.contains(std::string(command.substr(bar + 1)));
}

// Only builds the text; the caller has to ask allows first.
std::string AccessList::refusal(std::string_view command) {
  return fmt::format("Command {} not allowed by the window's access list", command);
}

AccessList main_window_access() {
  AccessList list;
  list.allow("app", {"bundle_type", "identifier", "version", "shell_version", "add_listener", "remove_listener",
                     "supports_multiple_windows"});
  list.allow("dialog", {"message", "open", "save"});
  list.allow("event", {"emit", "emit_to", "listen", "unlisten"});
  list.allow("image", {"from_bytes", "from_path", "new", "rgba", "size"});
  list.allow("menu",
             {"new", "append", "insert", "prepend", "remove", "remove_at", "items", "get", "popup", "set_text",
              "set_icon", "set_accelerator", "set_enabled", "set_checked", "set_as_app_menu", "set_as_window_menu"});
  list.allow("opener", {"open_url", "reveal_item_in_dir"});
  list.allow("path", {"resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute",
                      "resolve_directory", "resolve_program"});
  list.allow("resources", {"close"});
  list.allow("tray", {"get_by_id", "remove_by_id", "set_icon", "set_menu", "set_title", "set_tooltip", "set_visible",
                      "set_show_menu_on_left_click"});
  list.allow("webview", {"list", "position", "size", "toggle_devtools"});
  list.allow("window", {"title",
                        "theme",
                        "inner_position",
                        "outer_position",
                        "inner_size",
                        "outer_size",
                        "scale_factor",
                        "current_monitor",
                        "primary_monitor",
                        "available_monitors",
                        "monitor_from_point",
                        "cursor_position",
                        "is_focused",
                        "is_visible",
                        "is_maximized",
                        "is_minimized",
                        "is_fullscreen",
                        "is_decorated",
                        "is_resizable",
                        "is_maximizable",
                        "is_minimizable",
                        "is_closable",
                        "is_always_on_top",
                        "list",
                        "toggle_maximize_from_title_bar"});
  // The screensaver page ends itself on the user's first input by closing its window.
  list.allow("window", {"close"});
  return list;
}

}  // namespace kr::app
