/*
 * Checks that show_in_folder asks the desktop's file manager over D-Bus to show a file. A fake
 * service on a private session bus records the URIs it receives, and the test compares them with
 * the expected one. The bus address must be in the environment before the opener is used, and the
 * fake must be on the bus before the call.
 */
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
#include "support/platform/linux/bus_service.hpp"

namespace kr::app {
namespace {

namespace fs = std::filesystem;

// The argument types here and the format string in on_call describe the same tuple, so they change
// together.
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
  explicit FakeFileManager(const std::string& address)
      : service_(address, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", file_manager_xml, &vtable,
                 this) {}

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
      // The URI array comes as an allocated iterator that must be freed; the "&s" strings are
      // borrowed from parameters, so they are copied into shown_.
      g_variant_get(parameters, "(as&s)", &uris, &startup);
      const gchar* uri = nullptr;
      std::lock_guard lock(fm->mutex_);
      while (g_variant_iter_next(uris, "&s", &uri)) fm->shown_.emplace_back(uri);
      g_variant_iter_free(uris);
    }
    // Answers with an empty reply, without which a waiting caller would hang until its timeout.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  static constexpr GDBusInterfaceVTable vtable{&FakeFileManager::on_call, nullptr, nullptr, {}};

  mutable std::mutex mutex_;
  std::vector<std::string> shown_;
  testing::BusService service_;  // last: it serves calls until it goes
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
  // The space in the folder name must arrive as %20. The file is never created, so only the path
  // counts.
  EXPECT_EQ(file_manager.shown(),
            std::vector<std::string>{"file://" + home.path() + "/Korvendal%20Update/K-setup.exe"});

  EXPECT_FALSE(opener->show_in_folder("relative/K-setup.exe"));
}

}  // namespace
}  // namespace kr::app
