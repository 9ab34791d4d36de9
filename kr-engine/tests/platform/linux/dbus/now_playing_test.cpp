// Now playing against fake media players on a private session bus.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "kr/engine/scene/now_playing.hpp"
#include "kr/testing/run_program.hpp"
#include "kr/testing/session_bus.hpp"
#include "support/platform/linux/silent_bus.hpp"

namespace kr::engine {
namespace {

using namespace std::chrono_literals;

// The record's fields, comparable and printable.
std::tuple<std::string, std::string, std::string, bool, std::string> fields(const NowPlaying& n) {
  return {n.title, n.artist, n.album, n.playing, n.source_app};
}

// Both properties are read-only and there are no methods, so reading properties is all a client
// can do with this interface.
constexpr const char* kIntrospection =
    "<node><interface name='org.mpris.MediaPlayer2.Player'>"
    "<property name='PlaybackStatus' type='s' access='read'/>"
    "<property name='Metadata' type='a{sv}' access='read'/>"
    "</interface></node>";

// The tests fill this by position: status, title, artists, album. An empty one still counts as
// "Playing".
struct Track {
  std::string status = "Playing";
  std::string title;
  std::vector<std::string> artists;
  std::string album;
};

// One media player with its own bus connection, served on its own thread.
// A stalled player takes every call to its object and never answers.
class FakePlayer {
 public:
  // Blocks until the player's thread has connected and asked for its name, so a test can query as
  // soon as ok() is true. The promise lives on this stack, which is another reason not to return
  // before the thread has reported.
  FakePlayer(const std::string& address, const std::string& suffix, Track track, bool stalled = false)
      : track_(std::move(track)), stalled_(stalled) {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    std::promise<bool> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, address, suffix, &ready] {
      // Must come before connect(): GDBus delivers property reads to the context that is the
      // thread's default when the object is registered.
      g_main_context_push_thread_default(context_);
      ready.set_value(connect(address, suffix));
      // Runs even when connect() failed, so the destructor can end the thread the same way in both
      // cases.
      g_main_loop_run(loop_);
      // Closing the connection makes the bus drop the player's name, so later queries no longer
      // find it.
      if (connection_) g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_main_context_pop_thread_default(context_);
    });
    ok_ = started.get();
  }
  ~FakePlayer() {
    // The player's thread owns the context from the push on, so the quit is queued there and runs
    // inside the loop. A direct g_main_loop_quit before the loop had started would be lost, and
    // the join would hang.
    g_main_context_invoke(
        context_,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    // The handles below are freed only after the join, as the thread uses them until it ends. Each
    // may be unset when connect() stopped early or the player is stalled.
    thread_.join();
    if (registration_ && connection_) g_dbus_connection_unregister_object(connection_, registration_);
    if (connection_) g_object_unref(connection_);
    if (info_) g_dbus_node_info_unref(info_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  bool ok() const { return ok_; }
  // Sends no change signal; the new status shows only when a client reads the property again.
  void set_status(const std::string& status) {
    std::lock_guard lock(mutex_);
    track_.status = status;
  }

 private:
  // Runs on the player's thread. The object or the filter is put in place before the name is
  // requested, so whoever sees the name finds the player already behaving as intended. On failure
  // it returns false and leaves what was opened to the thread and the destructor.
  bool connect(const std::string& address, const std::string& suffix) {
    const auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                         G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    // A connection of its own rather than the process's shared one, so several players, and the
    // code under test, appear on the bus as separate peers.
    connection_ = g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, nullptr);
    if (!connection_) return false;
    if (stalled_) {
      g_dbus_connection_add_filter(connection_, &FakePlayer::drop_calls, this, nullptr);
    } else {
      info_ = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
      // Only the getter is filled in, matching the read-only interface.
      static const GDBusInterfaceVTable vtable = {nullptr, &FakePlayer::get_property, nullptr, {}};
      registration_ = g_dbus_connection_register_object(connection_, "/org/mpris/MediaPlayer2", info_->interfaces[0],
                                                        &vtable, this, nullptr, nullptr);
      if (registration_ == 0) return false;
    }
    // The suffix is what the tests expect back as source_app: "case0" here gives "case0" in the
    // record.
    const std::string name = "org.mpris.MediaPlayer2." + suffix;
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", name.c_str(), 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!reply) return false;
    g_variant_unref(reply);
    return true;
  }

  // Returning the message passes it on; returning null swallows it, and the filter must then
  // release it itself. Only incoming calls to the player's object are swallowed, so replies still
  // arrive, including the one to RequestName that connect() waits for.
  static GDBusMessage* drop_calls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer self) {
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
    if (std::string_view(g_dbus_message_get_path(message) ? g_dbus_message_get_path(message) : "") !=
        "/org/mpris/MediaPlayer2") {
      return message;
    }
    // GDBus runs filters on its own worker thread, hence the atomic counter.
    static_cast<FakePlayer*>(self)->dropped_.fetch_add(1);
    g_object_unref(message);
    return nullptr;
  }

  // Answers from the current track under the lock, since set_status() may change it from the
  // test's thread. Anything but PlaybackStatus is Metadata, the only other property declared.
  static GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                GError**, gpointer self) {
    auto* me = static_cast<FakePlayer*>(self);
    std::lock_guard lock(me->mutex_);
    const Track& t = me->track_;
    if (std::string_view(property) == "PlaybackStatus") return g_variant_new_string(t.status.c_str());
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
    // Empty fields are left out of the dictionary rather than sent as empty strings; a field of
    // spaces is sent as it is.
    if (!t.title.empty()) g_variant_builder_add(&b, "{sv}", "xesam:title", g_variant_new_string(t.title.c_str()));
    if (!t.album.empty()) g_variant_builder_add(&b, "{sv}", "xesam:album", g_variant_new_string(t.album.c_str()));
    if (!t.artists.empty()) {
      // Holds borrowed pointers into the track, which is enough because g_variant_new_strv copies
      // the strings.
      std::vector<const gchar*> list;
      for (const auto& a : t.artists) list.push_back(a.c_str());
      g_variant_builder_add(&b, "{sv}", "xesam:artist",
                            g_variant_new_strv(list.data(), static_cast<gssize>(list.size())));
    }
    return g_variant_builder_end(&b);
  }

  std::mutex mutex_;
  Track track_;  // guarded by mutex_
  bool stalled_;
  bool ok_ = false;
  std::atomic<int> dropped_{0};
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
  GDBusConnection* connection_ = nullptr;
  GDBusNodeInfo* info_ = nullptr;
  guint registration_ = 0;
};

// Each test gets a bus of its own, so no player of another test can be found on it.
class NowPlayingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus_.ok()) << bus_.err();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_.address().c_str(), 1);
  }
  kr::testing::TempDir dir_;
  // Declared after the folder because its initialiser uses the path; it is also destroyed first.
  kr::testing::SessionBus bus_{dir_.path()};
};

TEST_F(NowPlayingTest, NoPlayerIsTheEmptyRecord) { EXPECT_EQ(fields(query_now_playing()), fields(NowPlaying{})); }

TEST_F(NowPlayingTest, PlayingPausedAndBlankRecords) {
  struct Case {
    Track track;
    NowPlaying want;
  };
  // Artists are joined with ", ". The third and fourth cases have neither title nor artist, spaces
  // counting as blank, so the whole record is empty although they play and have an album. The last
  // shows that an artist alone is enough for a record.
  const Case cases[] = {
      {{"Playing", "夜曲", {"周", "Band"}, "Album"}, {"夜曲", "周, Band", "Album", true, "case0"}},
      {{"Paused", "Song", {}, ""}, {"Song", "", "", false, "case1"}},
      {{"Playing", "", {}, "Only an album"}, {}},
      {{"Playing", "  ", {" "}, "Album"}, {}},
      {{"Stopped", "", {"Artist"}, ""}, {"", "Artist", "", false, "case4"}},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(i);
    // Lives for one round only, so each case is queried with a single player on the bus.
    FakePlayer player(bus_.address(), "case" + std::to_string(i++), c.track);
    ASSERT_TRUE(player.ok());
    EXPECT_EQ(fields(query_now_playing()), fields(c.want));
  }
}

TEST_F(NowPlayingTest, PlayingBeatsPaused) {
  FakePlayer paused(bus_.address(), "first", {"Paused", "Old", {"A"}, ""});
  // Started between the two paused ones, so picking simply the first or the last player would
  // fail.
  FakePlayer playing(bus_.address(), "second", {"Playing", "Now", {"B"}, ""});
  FakePlayer later(bus_.address(), "third", {"Paused", "Later", {"C"}, ""});
  ASSERT_TRUE(paused.ok() && playing.ok() && later.ok());
  EXPECT_EQ(query_now_playing().title, "Now");
}

TEST_F(NowPlayingTest, AmongPlayingSessionsTheOneStartedLastIsCurrent) {
  FakePlayer first(bus_.address(), "recent_a", {"Playing", "First", {"A"}, ""});
  FakePlayer second(bus_.address(), "recent_b", {"Paused", "Second", {"B"}, ""});
  ASSERT_TRUE(first.ok() && second.ok());
  // This query is part of the setup: it sees the second player while still paused. Nothing the
  // players report says which of them began last.
  EXPECT_EQ(query_now_playing().title, "First");
  second.set_status("Playing");
  EXPECT_EQ(query_now_playing().title, "Second") << "both play now; the second started last";
  // Asked again with nothing changed, the answer must not fall back to the first player.
  EXPECT_EQ(query_now_playing().title, "Second");
}

TEST_F(NowPlayingTest, PlayerThatNeverAnswersGivesTheEmptyRecordWithinTheBound) {
  FakePlayer stalled(bus_.address(), "stalled", {}, true);
  ASSERT_TRUE(stalled.ok());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(fields(query_now_playing()), fields(NowPlaying{}));
  const auto took = std::chrono::steady_clock::now() - start;
  // Without a lower bound, a query that failed at once would pass too. The 50 ms allow for timer
  // slack, the 2 s below for a busy machine.
  EXPECT_GE(took, now_playing_timeout - 50ms) << "it did wait for the player";
  EXPECT_LT(took, now_playing_timeout + 2s);
  // A well-behaved player beside it is still found, within the same bound.
  FakePlayer good(bus_.address(), "good", {"Playing", "Heard", {}, ""});
  ASSERT_TRUE(good.ok());
  // The stalled player is still on the bus, so its silence must not cost the answer of the other.
  EXPECT_EQ(query_now_playing().title, "Heard");
}

TEST(NowPlayingBus, ABusThatNeverLetsUsInGivesTheEmptyRecordWithinTheBound) {
  kr::testing::TempDir dir;
  const test::SilentBus silent(dir.path() + "/silent");
  ASSERT_TRUE(silent.ok());
  ::setenv("DBUS_SESSION_BUS_ADDRESS", silent.address().c_str(), 1);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(fields(query_now_playing()), fields(NowPlaying{}));
  // Here no player is ever reached, so the bound has to cover connecting to the bus as well.
  EXPECT_LT(std::chrono::steady_clock::now() - start, now_playing_timeout + 2s);
  // No bus at all: nothing is started on demand.
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
  // With no address set, GLib may look for a socket named "bus" in XDG_RUNTIME_DIR; that now
  // points to a folder without one.
  EXPECT_EQ(fields(query_now_playing()), fields(NowPlaying{}));
}

}  // namespace
}  // namespace kr::engine
