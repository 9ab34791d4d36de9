#pragma once
// The tray icon on the session bus: a StatusNotifierItem registered with the
// desktop's StatusNotifierWatcher, its menu served over the dbusmenu
// interface. The menu is asked of the engine whenever a host reads it or is
// about to show it; a host's answers wait for it within the same loop turn.
#include <dbus/dbus.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kr/engine/runtime/engine_event.hpp"
#include "kr/engine/tray/tray_menu.hpp"
#include "platform/linux/dbus/session_bus.hpp"

namespace kr::engine::linux_dbus {

// A picture of the icon: ARGB32 pixels in network byte order, row by row.
struct IconPixmap {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> argb;
};

class StatusNotifierTray {
 public:
  // One menu node as dbusmenu numbers it; 0 is the root.
  struct Node {
    std::int32_t id = 0;
    TrayMenuItem::Kind kind = TrayMenuItem::Kind::Submenu;
    std::string label;
    std::vector<std::size_t> children;  // indexes into nodes_
  };

  explicit StatusNotifierTray(std::vector<IconPixmap> icons) : icons_(std::move(icons)) {}
  ~StatusNotifierTray() { remove(); }
  StatusNotifierTray(const StatusNotifierTray&) = delete;
  StatusNotifierTray& operator=(const StatusNotifierTray&) = delete;

  // Connects once, claims the item's bus name and asks the watcher to show
  // it (again, after the watcher restarted). Warn "注册托盘图标失败" when
  // there is no bus or the watcher refuses or is missing.
  void add();
  // Leaves the bus: the watcher drops the item with its name.
  void remove();
  // The connection's descriptor to poll; -1 while there is none.
  int fd() const { return fd_; }
  // Answers what the bus asked and reports it as engine events: the menu to
  // be built (TrayMenu), an item chosen (TrayChoice), the icon activated
  // (TrayDoubleClick), a new watcher (TaskbarCreated).
  void dispatch(std::vector<EngineEvent>& out);
  // The menu as the engine built it now; answers the reads that wait for it.
  void show_menu(const MenuModel& menu);
  // "org.kde.StatusNotifierItem-{pid}-1" once connected.
  const std::string& bus_name() const { return name_; }

 private:
  bool connect();
  void register_with_watcher();
  void handle(DBusMessage* msg, std::vector<EngineEvent>& out);
  void handle_item_call(DBusMessage* msg, std::vector<EngineEvent>& out);
  void handle_menu_call(DBusMessage* msg, std::vector<EngineEvent>& out);
  void answer_waiting();
  Message layout_reply(DBusMessage* call);
  void ask_for_menu(std::vector<EngineEvent>& out);
  void send(Message reply);
  const Node* node(std::int32_t id) const;

  std::vector<IconPixmap> icons_;
  Connection conn_;
  int fd_ = -1;
  std::string name_;
  dbus_uint32_t register_serial_ = 0;  // the pending registration's call
  std::vector<Node> nodes_{Node{}};
  MenuModel menu_;
  dbus_uint32_t revision_ = 0;
  std::vector<Message> waiting_;  // reads answered once the menu is built
  bool menu_asked_ = false;       // this turn already asked for the menu
};

using PngFiles = std::vector<std::pair<const std::uint8_t*, std::size_t>>;
// The icon pictures of PNG files (the ones that decode).
std::vector<IconPixmap> decode_icon_pngs(const PngFiles& pngs);
// The program's icon in its sizes, embedded at build time.
PngFiles embedded_tray_pngs();

}  // namespace kr::engine::linux_dbus
