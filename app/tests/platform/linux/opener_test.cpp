#include "kr/app/platform/opener.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kr/testing/run_program.hpp"
#include "kr/testing/session_bus.hpp"

namespace kr::app {
namespace {

namespace fs = std::filesystem;

constexpr const char* file_manager_xml = R"(<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems">
      <arg type="as" name="uris" direction="in"/>
      <arg type="s" name="startupId" direction="in"/>
    </method>
  </interface>
</node>)";

// A file manager on a private session bus that only notes what it was asked
// to show.
class FakeFileManager {
 public:
  explicit FakeFileManager(const std::string& address) {
    std::promise<void> ready;
    thread_ = std::thread([this, address, &ready] {
      GMainContext* context = context_;
      g_main_context_push_thread_default(context);
      GError* error = nullptr;
      GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
          address.c_str(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error);
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(file_manager_xml, nullptr);
      static const GDBusInterfaceVTable vtable{&FakeFileManager::on_call, nullptr, nullptr, {}};
      g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable, this,
                                        nullptr, nullptr);
      GVariant* owned =
          g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                      "RequestName", g_variant_new("(su)", "org.freedesktop.FileManager1", 0u), nullptr,
                                      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
      if (owned != nullptr) g_variant_unref(owned);
      ready.set_value();
      while (!stop_) g_main_context_iteration(context, TRUE);
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
      g_dbus_node_info_unref(node);
      g_main_context_pop_thread_default(context);
    });
    ready.get_future().wait();
  }
  ~FakeFileManager() {
    stop_ = true;
    g_main_context_wakeup(context_);
    thread_.join();
    g_main_context_unref(context_);
  }

  std::vector<std::string> shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    auto* fm = static_cast<FakeFileManager*>(self);
    if (std::string(method) == "ShowItems") {
      GVariantIter* uris = nullptr;
      const gchar* startup = nullptr;
      g_variant_get(parameters, "(as&s)", &uris, &startup);
      const gchar* uri = nullptr;
      std::lock_guard lock(fm->mutex_);
      while (g_variant_iter_next(uris, "&s", &uri)) fm->shown_.emplace_back(uri);
      g_variant_iter_free(uris);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  GMainContext* context_ = g_main_context_new();
  std::thread thread_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> shown_;
};

TEST(Opener, ShowsAFileSelectedThroughTheFileManager) {
  kr::testing::TempDir home;
  kr::testing::SessionBus bus(home.path());
  ASSERT_TRUE(bus.ok()) << bus.err();
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  FakeFileManager file_manager(bus.address());

  const auto opener = make_opener();
  const fs::path file = fs::path(home.path()) / "Korvendal Update" / "K-setup.exe";
  const auto shown = opener->show_in_folder(file);
  ASSERT_TRUE(shown) << shown.error().message;
  EXPECT_EQ(file_manager.shown(),
            std::vector<std::string>{"file://" + home.path() + "/Korvendal%20Update/K-setup.exe"});

  EXPECT_FALSE(opener->show_in_folder("relative/K-setup.exe"));
}

}  // namespace
}  // namespace kr::app
