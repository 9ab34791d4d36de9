#pragma once
// A desktop's tray host on a test's bus: the StatusNotifierWatcher that
// items register with (answered on a thread of its own), and the calls a
// host makes to show an item and its menu.
#include <dbus/dbus.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kr::engine::test {

struct DBusConnectionCloser {
  void operator()(DBusConnection* c) const {
    if (c) {
      dbus_connection_close(c);
      dbus_connection_unref(c);
    }
  }
};
using DBusConnectionPtr = std::unique_ptr<DBusConnection, DBusConnectionCloser>;

// A private connection to the bus at `address`, registered; none on failure.
DBusConnectionPtr connect_bus(const std::string& address);

// The watcher: owns "org.kde.StatusNotifierWatcher" while it lives.
class StatusNotifierWatcher {
 public:
  explicit StatusNotifierWatcher(const std::string& address);
  ~StatusNotifierWatcher();
  StatusNotifierWatcher(const StatusNotifierWatcher&) = delete;
  StatusNotifierWatcher& operator=(const StatusNotifierWatcher&) = delete;
  bool ok() const { return ok_; }
  // The services registered so far, in order.
  std::vector<std::string> registered() const;

 private:
  void serve();
  DBusConnectionPtr conn_;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> registered_;
  std::thread thread_;
};

// One entry of an item's menu as a host reads it: "---" for a separator.
struct HostMenuEntry {
  std::int32_t id = 0;
  std::string label;
  std::vector<HostMenuEntry> children;
};

// The calls a host makes on `service`, from a connection of its own.
class TrayHostClient {
 public:
  explicit TrayHostClient(const std::string& address) : conn_(connect_bus(address)) {}
  bool ok() const { return conn_ != nullptr; }
  // The item's property of org.kde.StatusNotifierItem as text (strings and
  // object paths), none when it cannot be read.
  std::optional<std::string> item_text(const std::string& service, const std::string& property);
  // The icon pictures' sizes and the first one's first pixel (ARGB bytes).
  std::vector<std::pair<int, int>> icon_sizes(const std::string& service, std::vector<std::uint8_t>* first_pixels);
  // AboutToShow(0) then GetLayout(0, -1): the menu as it opens.
  std::optional<std::vector<HostMenuEntry>> open_menu(const std::string& service);
  // Event(id, "clicked"); false when the call failed.
  bool click(const std::string& service, std::int32_t id);
  // Calls `method` on the item with two integers (Activate, ContextMenu).
  bool call_item(const std::string& service, const std::string& method);

 private:
  DBusMessage* call(DBusMessage* msg);
  DBusConnectionPtr conn_;
};

// The labels of a menu in order, submenu entries after their parent.
std::vector<std::string> flat_labels(const std::vector<HostMenuEntry>& entries);

}  // namespace kr::engine::test
