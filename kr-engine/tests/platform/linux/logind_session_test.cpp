// Session lock and unlock reach the engine from logind on the system bus; a
// private bus daemon and a stand-in for logind play the system's part.
#include <dbus/dbus.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "kr/engine/platform/engine_platform.hpp"
#include "kr/testing/run_program.hpp"
#include "kr/testing/session_bus.hpp"
#include "platform/linux/dbus/session_bus.hpp"
#include "support/platform/linux/silent_bus.hpp"

namespace kr::engine {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* session_path = "/org/freedesktop/login1/session/_31";

// Owns org.freedesktop.login1 on the bus and answers GetSessionByPID and
// the session's Remote property.
class FakeLogind {
 public:
  explicit FakeLogind(const std::string& address, bool remote = false) : remote_(remote) {
    DBusError err;
    dbus_error_init(&err);
    // A private connection, because libdbus does not let a program close a shared one, and the
    // destructor closes this one.
    conn_ = dbus_connection_open_private(address.c_str(), &err);
    if (conn_ && dbus_bus_register(conn_, &err)) {
      // Without queueing, a name that is already taken fails here at once, so ok() is true only
      // when calls to logind really arrive at this object.
      owned_ = dbus_bus_request_name(conn_, "org.freedesktop.login1", DBUS_NAME_FLAG_DO_NOT_QUEUE, &err) ==
               DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER;
    }
    dbus_error_free(&err);
    if (owned_) thread_ = std::thread([this] { serve(); });
  }
  ~FakeLogind() {
    // The thread uses the connection, so it is told to stop and joined before the connection is
    // closed. A private connection must be closed before its last reference goes.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (conn_) {
      dbus_connection_close(conn_);
      dbus_connection_unref(conn_);
    }
  }
  bool ok() const { return owned_; }
  void emit(const char* signal) {
    std::lock_guard lock(mutex_);
    DBusMessage* msg = dbus_message_new_signal(session_path, "org.freedesktop.login1.Session", signal);
    dbus_connection_send(conn_, msg, nullptr);
    // Pushes the signal out at once instead of leaving it queued until the serving thread next
    // turns to the connection.
    dbus_connection_flush(conn_);
    dbus_message_unref(msg);
  }

 private:
  void serve() {
    while (!stop_) {
      std::unique_lock lock(mutex_);
      // A time-out of zero keeps this from blocking while the mutex is held, which would lock out
      // emit().
      dbus_connection_read_write(conn_, 0);
      DBusMessage* msg = dbus_connection_pop_message(conn_);
      if (!msg) {
        // Released before the sleep so that emit() can get in; without this the lock would be held
        // through the pause.
        lock.unlock();
        std::this_thread::sleep_for(5ms);
        continue;
      }
      if (dbus_message_is_method_call(msg, "org.freedesktop.login1.Manager", "GetSessionByPID")) {
        DBusMessage* reply = dbus_message_new_method_return(msg);
        const char* path = session_path;
        // libdbus takes the address of the value, so for a path it needs a pointer to the pointer.
        dbus_message_append_args(reply, DBUS_TYPE_OBJECT_PATH, &path, DBUS_TYPE_INVALID);
        dbus_connection_send(conn_, reply, nullptr);
        dbus_connection_flush(conn_);
        dbus_message_unref(reply);
      } else if (dbus_message_is_method_call(msg, "org.freedesktop.DBus.Properties", "Get")) {
        // The requested property's name is not read: each Get receives the remote flag.
        answer_remote(msg);
      }
      dbus_message_unref(msg);
    }
  }
  void answer_remote(DBusMessage* msg) {
    DBusMessage* reply = dbus_message_new_method_return(msg);
    // Properties.Get returns its value inside a variant, so the boolean goes into a container that
    // must be closed before the reply is sent.
    DBusMessageIter args, variant;
    dbus_message_iter_init_append(reply, &args);
    dbus_message_iter_open_container(&args, DBUS_TYPE_VARIANT, DBUS_TYPE_BOOLEAN_AS_STRING, &variant);
    // D-Bus booleans are 32 bits wide in libdbus; passing the address of a C++ bool would make it
    // read beyond that.
    dbus_bool_t value = remote_ ? TRUE : FALSE;
    dbus_message_iter_append_basic(&variant, DBUS_TYPE_BOOLEAN, &value);
    dbus_message_iter_close_container(&args, &variant);
    dbus_connection_send(conn_, reply, nullptr);
    dbus_connection_flush(conn_);
    dbus_message_unref(reply);
  }
  bool remote_;
  DBusConnection* conn_ = nullptr;
  bool owned_ = false;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::thread thread_;
};

// Pumps the platform until `want` session events have come or the turns run out; 100 turns of 50
// ms are about 5 s. Other kinds of event are dropped, and the result can exceed `want` when one
// pump brings several.
std::vector<EngineEvent> session_events(EnginePlatform& p, std::size_t want, int turns = 100) {
  std::vector<EngineEvent> out;
  for (int i = 0; i < turns && out.size() < want; ++i) {
    p.wait(50ms, false);
    for (const EngineEvent& e : p.pump().events) {
      if (e.kind == EngineEventKind::Session) out.push_back(e);
    }
  }
  return out;
}

TEST(LogindSession, LockAndUnlockBecomeSessionEventsAndARemoteSessionIsSeen) {
  kr::testing::TempDir dir;
  // A bus of our own in the system bus's place, where the fake logind lives.
  const kr::testing::SessionBus bus(dir.path());
  ASSERT_TRUE(bus.ok()) << bus.err();
  const std::string& address = bus.address();
  FakeLogind logind(address, true);
  ASSERT_TRUE(logind.ok());

  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
  auto p = make_engine_platform(fs::path(dir.path()) / "engine.lock", fs::path(dir.path()) / "shell");
  ScopedStop session = p->register_session_notifications();
  logind.emit("Lock");
  logind.emit("Unlock");
  // Asks for both events together, so their order is checked as well: the lock has to come before
  // the unlock.
  const auto events = session_events(*p, 2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(events[0].flag) << "locked";
  EXPECT_FALSE(events[1].flag) << "unlocked";
  EXPECT_TRUE(p->policy_system().remote_session());
  session.stop();
  ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

TEST(LogindSession, WithoutASystemBusOrWithOneThatNeverAnswersTheSessionIsNeverLocked) {
  kr::testing::TempDir dir;
  const test::SilentBus silent(dir.path() + "/silent");
  ASSERT_TRUE(silent.ok());
  // The first address fails to connect at once; the second belongs to a bus that is there but
  // gives no answer, where only a time limit ends the wait.
  for (const std::string& address : {std::string("unix:path=/nonexistent/bus"), silent.address()}) {
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
    auto p = make_engine_platform(fs::path(dir.path()) / "engine.lock", fs::path(dir.path()) / "shell");
    const auto start = std::chrono::steady_clock::now();
    ScopedStop session = p->register_session_notifications();
    // libdbus on its own waits 25 s for each call.
    EXPECT_LT(std::chrono::steady_clock::now() - start, linux_dbus::bus_time_limit + 2s) << address;
    // Ten turns, about half a second, since here nothing is expected to come.
    EXPECT_TRUE(session_events(*p, 1, 10).empty()) << address;
    // If logind cannot be asked, the session counts as local.
    EXPECT_FALSE(p->policy_system().remote_session()) << address;
    session.stop();
  }
  ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

}  // namespace
}  // namespace kr::engine
