#pragma once
// Which of the shell's own operations a window's page may call. The app's
// commands are not on it: they are checked by their own handlers.
#include <map>
#include <set>
#include <string>
#include <string_view>

namespace kr::app {

class AccessList {
 public:
  // Allows `operations` of `area` (an area may be given more than once).
  void allow(std::string_view area, std::initializer_list<std::string_view> operations);

  // `command` as the page names a shell operation: "plugin:<area>|<operation>".
  // Anything else, and every area or operation not on the list, is refused.
  bool allows(std::string_view command) const;

  // The text a refused call is rejected with.
  static std::string refusal(std::string_view command);

  const std::map<std::string, std::set<std::string>, std::less<>>& areas() const { return areas_; }

 private:
  std::map<std::string, std::set<std::string>, std::less<>> areas_;
};

// The list of window "main": read-only application, path, web-view and window
// queries; message, open and save dialogs (no ask or confirm); events; images;
// menus; the opener (its own address check applies); tray; and closing the
// window itself, which ends the screensaver page. Nothing else moves, resizes,
// shows, hides or restyles a window.
AccessList main_window_access();

}  // namespace kr::app
