// The two read-only desktop queries against real facilities: windows of
// other programs on a private X server, and media players on a private
// session bus.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kr/app/commands/system_query_commands.hpp"
#include "kr/testing/child_program.hpp"
#include "kr/testing/run_program.hpp"
#include "kr/testing/session_bus.hpp"
#include "kr/testing/wait.hpp"
#include "kr/testing/xvfb.hpp"
#include "support/command_calls.hpp"
#include "support/platform/linux/bus_service.hpp"

namespace kr::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Registers just the system query commands, with default-constructed services, so a test calls
// them by name as a page would. Both tests point the environment at their private server or bus
// before calling this.
std::unique_ptr<Dispatcher> query_dispatcher() {
  CommandTable table;
  register_system_query_commands(table, CommandServices{});
  return std::make_unique<Dispatcher>(std::move(table));
}

TEST(ListRunningApps, OneEntryPerProgramWithoutTheShellsAndSorted) {
  kr::testing::Xvfb x;
  ASSERT_TRUE(x.ok()) << x.err();
  // The query runs inside the test process, so that process needs the private display itself; the
  // window programs get it separately through their own environment.
  setenv("DISPLAY", x.display().c_str(), 1);
  auto dispatcher = query_dispatcher();
  EXPECT_EQ(testing::call(*dispatcher, "list_running_apps").payload, "[]") << "no window: the empty list";

  // The same program under several names: each copy is a program of its own.
  kr::testing::TempDir bin;
  // "Beta" and "beta" differ only in case and must fold into one entry. "Explorer.EXE" has a
  // visible window too, yet must be missing from the answer despite its mixed case.
  for (const char* name : {"Beta", "Alpha", "beta", "Explorer.EXE"}) {
    fs::copy_file(kr::testing::bin_path("kr_test_windows"), fs::path(bin.path()) / name);
  }
  std::string long_title;
  for (int i = 0; i < 100; ++i) long_title += "窗";
  // Each row is a program name followed by its window arguments. Alpha's hidden and owned windows
  // are made after the long-titled one, so either title in the answer would show that unmapped
  // windows or dialogs were counted.
  const std::vector<std::vector<std::string>> programs{
      {"Beta", "B upper"},
      {"Alpha", "A one", long_title, "A hidden|hidden", "A dialog|owned"},
      {"beta", "b lower"},
      {"Explorer.EXE", "the shell"},
  };
  std::vector<std::unique_ptr<kr::testing::ChildProgram>> running;
  for (const auto& p : programs) {
    std::vector<std::string> argv{(fs::path(bin.path()) / p[0]).string()};
    argv.insert(argv.end(), p.begin() + 1, p.end());
    running.push_back(std::make_unique<kr::testing::ChildProgram>(argv, kr::testing::Env{{"DISPLAY", x.display()}}));
    auto& child = *running.back();
    // Waiting for each program before starting the next fixes the stacking order to the order of
    // the rows. Started together, "Beta" could end up above "beta" and change the expected entry.
    ASSERT_TRUE(kr::testing::wait_until([&] { return child.out() == "ready\n"; }, 20s)) << p[0] << child.err();
  }

  std::string cut;
  // The title limit counts characters, not bytes: 80 of the 100 remain, which is 240 of 300 bytes
  // in UTF-8.
  for (int i = 0; i < 80; ++i) cut += "窗";
  // Topmost first: the last program's windows lead, so "beta" wins over
  // "Beta" (one program name) and Alpha's long-titled window over its first.
  EXPECT_EQ(testing::call(*dispatcher, "list_running_apps").payload,
            R"([{"exe":"Alpha","title":")" + cut + R"("},{"exe":"beta","title":"b lower"}])");
}

constexpr const char* player_xml = R"(<node>
  <interface name="org.mpris.MediaPlayer2.Player">
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="Metadata" type="a{sv}" access="read"/>
  </interface>
</node>)";

// A media player on a private bus that answers its Player properties, or,
// when `hung`, owns its name and never answers.
class FakePlayer {
 public:
  FakePlayer(const std::string& address, const std::string& name, std::string status, std::string title,
             std::vector<std::string> artists, std::string album, bool hung = false)
      : status_(std::move(status)),
        title_(std::move(title)),
        artists_(std::move(artists)),
        album_(std::move(album)),
        service_(address, "org.mpris.MediaPlayer2." + name, "/org/mpris/MediaPlayer2", player_xml, &vtable, this,
                 hung) {}

 private:
  // GDBus calls this for each property read, with the FakePlayer as user data. Whatever is not
  // PlaybackStatus is answered as Metadata, which suffices because player_xml declares only those
  // two.
  static GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                GError**, gpointer self) {
    auto* p = static_cast<FakePlayer*>(self);
    if (std::string(property) == "PlaybackStatus") return g_variant_new_string(p->status_.c_str());
    GVariantBuilder metadata;
    g_variant_builder_init(&metadata, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&metadata, "{sv}", "mpris:trackid", g_variant_new_object_path("/track/1"));
    g_variant_builder_add(&metadata, "{sv}", "xesam:title", g_variant_new_string(p->title_.c_str()));
    GVariantBuilder artists;
    // Giving the type up front lets a player without artists still send a valid empty string
    // array.
    g_variant_builder_init(&artists, G_VARIANT_TYPE("as"));
    for (const auto& a : p->artists_) g_variant_builder_add(&artists, "s", a.c_str());
    g_variant_builder_add(&metadata, "{sv}", "xesam:artist", g_variant_builder_end(&artists));
    g_variant_builder_add(&metadata, "{sv}", "xesam:album", g_variant_new_string(p->album_.c_str()));
    return g_variant_builder_end(&metadata);
  }
  static constexpr GDBusInterfaceVTable vtable{nullptr, &FakePlayer::get_property, nullptr, {}};

  std::string status_, title_;
  std::vector<std::string> artists_;
  std::string album_;
  // Declared last, so it is constructed after the strings that get_property reads and destroyed
  // before them.
  testing::BusService service_;
};

TEST(MediaNowPlaying, ThePlayingPlayerFirstAndTheEmptyRecordOtherwise) {
  kr::testing::TempDir home;
  kr::testing::SessionBus bus(home.path());
  ASSERT_TRUE(bus.ok()) << bus.err();
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  auto dispatcher = query_dispatcher();
  const std::string empty = R"({"title":"","artist":"","album":"","playing":false,"sourceApp":""})";
  EXPECT_EQ(testing::call(*dispatcher, "media_now_playing").payload, empty) << "no player";
  {
    // Playing status and an album do not make up for a title of two spaces and no artist. The
    // inner scope ends this player before the next one starts.
    FakePlayer blank(bus.address(), "blank", "Playing", "  ", {}, "Only an album");
    EXPECT_EQ(testing::call(*dispatcher, "media_now_playing").payload, empty) << "blank title and artist";
  }
  // With nobody playing, a paused player is still reported; its artists are joined with ", " and
  // the four-byte character comes back unescaped.
  FakePlayer paused(bus.address(), "aplayer", "Paused", "Song \xF0\x9F\x8E\xB5", {"A", "B"}, "Album");
  EXPECT_EQ(testing::call(*dispatcher, "media_now_playing").payload,
            R"({"title":"Song 🎵","artist":"A, B","album":"Album","playing":false,"sourceApp":"aplayer"})");
  // Its name sorts after "aplayer" and it starts later, so its status is what puts it first. The
  // source keeps everything after the MPRIS prefix, including ".instance_2".
  FakePlayer playing(bus.address(), "zplayer.instance_2", "Playing", "Live", {"C"}, "");
  EXPECT_EQ(testing::call(*dispatcher, "media_now_playing").payload,
            R"({"title":"Live","artist":"C","album":"","playing":true,"sourceApp":"zplayer.instance_2"})");
  // A player that never answers costs the query its bound, not the answer.
  FakePlayer hung(bus.address(), "hung", "Playing", "Never", {"X"}, "", true);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(testing::call(*dispatcher, "media_now_playing").payload,
            R"({"title":"Live","artist":"C","album":"","playing":true,"sourceApp":"zplayer.instance_2"})");
  // GDBus waits about 25 s by default, so a query without a shorter timeout of its own would fail
  // here.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

}  // namespace
}  // namespace kr::app
