// The real executable as the engine, showing a shader wallpaper on a
// private X server, with its lights sent to a webhook stand-in on a
// loopback port: the mount sends the wallpaper's accent at once and the
// frames carry the smoothed colour on to it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include <fmt/format.h>

#include "kr/core/model/config.hpp"
#include "kr/engine/control/ipc_client.hpp"
#include "kr/testing/child_program.hpp"
#include "kr/testing/run_program.hpp"
#include "kr/testing/tcp_peer.hpp"
#include "kr/testing/wait.hpp"
#include "kr/testing/xvfb.hpp"
#include "support/engine_fakes.hpp"

namespace kr::engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The "hex" member of each state body the receiver got, in order.
struct Receiver {
  Receiver()
      : peer([this](kr::testing::PeerConnection& c) {
          const std::string request = c.read_http_request();
          c.write("HTTP/1.1 204 No Content\r\n\r\n");
          const auto at = request.find(R"("hex":")");
          std::lock_guard lock(mutex);
          colours.push_back(at == std::string::npos ? request : request.substr(at + 7, 7));
        }) {}
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex);
    return colours;
  }
  std::mutex mutex;
  std::vector<std::string> colours;
  kr::testing::TcpPeer peer;
};

TEST(LightingDesktop, TheLightsFollowTheWallpapersAccentFromTheMountOn) {
  kr::testing::Xvfb x("320x180x24");
  ASSERT_TRUE(x.ok());
  kr::testing::TempDir dir;
  const fs::path home(dir.path());
  const fs::path data = home / "data" / "Korvendal";
  Receiver receiver;

  kr::core::Config config = kr::core::default_config();
  auto glow = test::item("glow", kr::core::WallpaperKind::shader, "");
  kr::core::ShaderConfig shader;
  shader.color_a = "#204060";
  glow.shader = shader;
  config.wallpapers = {glow};
  config.assignments = {{"*", "glow", kr::core::FitMode::cover}};
  auto& settings = config.settings;
  settings.transition_style = kr::core::TransitionStyle::none;
  settings.audio_reactive = false;  // no bass: the colour comes to rest
  settings.led_sync.enabled = true;
  settings.led_sync.provider = kr::core::LedProvider::webhook;
  settings.led_sync.webhook_url = fmt::format("http://127.0.0.1:{}/json/state", receiver.peer.port());
  settings.led_sync.smoothing = 0.45f;
  settings.led_sync.brightness = 1.0f;
  fs::create_directories(data);
  const auto text = kr::core::write_config_json(config);
  ASSERT_TRUE(text);
  std::ofstream(data / "config.json") << *text;

  kr::testing::ChildProgram engine({kr::testing::bin_path("korvendal"), "--engine"},
                                   {{"DISPLAY", x.display()},
                                    {"XDG_RUNTIME_DIR", (home / "run").string()},
                                    {"XDG_DATA_HOME", (home / "data").string()},
                                    {"HOME", home.string()},
                                    {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus"}});
  // From the start colour (30, 41, 59) 0.55 of the way at each step; the
  // mount's step is the first.
  ASSERT_TRUE(kr::testing::wait_until([&] { return !receiver.seen().empty(); }, 30s)) << engine.err();
  EXPECT_EQ(receiver.seen().front(), "#1f364f");
  ASSERT_TRUE(kr::testing::wait_until([&] { return receiver.seen().back() == "#204060"; }, 30s))
      << ::testing::PrintToString(receiver.seen());
  const auto seen = receiver.seen();
  EXPECT_GE(seen.size(), 3u) << "the frames carried the colour on";

  const fs::path socket = home / "run" / "korvendal" / "korvendal-engine.sock";
  const auto shutdown = send_engine_request("shutdown", {}, 15s, socket);
  ASSERT_TRUE(shutdown) << shutdown.error().message << "\n"
                        << engine.err() << kr::testing::slurp((data / "logs" / "engine.log").string());
  EXPECT_EQ(engine.wait_exit(10s), 0);
  EXPECT_EQ(receiver.seen().size(), seen.size());
}

}  // namespace
}  // namespace kr::engine
