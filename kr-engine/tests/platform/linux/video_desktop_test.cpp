// The real executable as the engine with a video wallpaper on two RandR
// monitors of a private X server: one player for both, the picture moving
// on each, the status of both "播放中", and pause and resume over the
// control channel.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "kr/core/json/json.hpp"
#include "kr/core/model/config.hpp"
#include "kr/engine/control/ipc_client.hpp"
#include "kr/testing/child_program.hpp"
#include "kr/testing/run_program.hpp"
#include "kr/testing/wait.hpp"
#include "kr/testing/xvfb.hpp"
#include "support/engine_fakes.hpp"
#include "support/log_capture.hpp"
#include "support/platform/linux/screenshot.hpp"

namespace kr::engine {
namespace {

namespace fs = std::filesystem;
namespace json = kr::core::json;
using namespace std::chrono_literals;

// Polls every 100 ms for up to 30 s, since the engine is a separate process and its effects show
// up with a delay.
bool eventually(const std::function<bool()>& done) { return kr::testing::wait_until(done, 30s, 100ms); }

TEST(VideoDesktop, OneVideoOnBothMonitorsPlaysFromOnePlayerAndPausesOverTheChannel) {
  kr::testing::Xvfb x("640x360x24");
  ASSERT_TRUE(x.ok());
  // The geometry is width/mm x height/mm + x + y, so the two monitors are the left and right 320
  // pixel halves of the 640 pixel screen. The second one names no output because the first already
  // has it.
  ASSERT_EQ(x.run("xrandr --setmonitor left 320/85x360/95+0+0 screen >/dev/null"), 0);
  ASSERT_EQ(x.run("xrandr --setmonitor right 320/85x360/95+320+0 none >/dev/null"), 0);
  kr::testing::TempDir dir;
  const fs::path home(dir.path());
  const fs::path data = home / "data" / "Korvendal";
  const fs::path socket = home / "run" / "korvendal" / "korvendal-engine.sock";
  const std::string clip = (home / "clip.mp4").string();
  // The clip's 640x360 size is what the resolution line in the log is checked against at the end.
  const auto made = kr::testing::run_program({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                              "testsrc=size=640x360:rate=30:duration=2", "-c:v", "libx264", "-pix_fmt",
                                              "yuv420p", clip});
  ASSERT_EQ(made.exit_code, 0) << made.err;

  kr::core::Config config = kr::core::default_config();
  config.wallpapers = {test::item("clip", kr::core::WallpaperKind::video, clip)};
  // One "*" assignment covers both monitors; the test relies on this to have them share a single
  // clip.
  config.assignments = {{"*", "clip", kr::core::FitMode::cover}};
  config.settings.transition_style = kr::core::TransitionStyle::none;
  fs::create_directories(data);
  const auto text = kr::core::write_config_json(config);
  ASSERT_TRUE(text);
  // The temporary stream closes at the end of this statement, so the whole file is on disk before
  // the engine starts.
  std::ofstream(data / "config.json") << *text;

  const std::map<std::string, std::string> env = {{"DISPLAY", x.display()},
                                                  {"XDG_RUNTIME_DIR", (home / "run").string()},
                                                  {"XDG_DATA_HOME", (home / "data").string()},
                                                  {"HOME", home.string()},
                                                  {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus"}};
  kr::testing::ChildProgram engine({kr::testing::bin_path("korvendal"), "--engine"}, env);
  const auto call = [&](std::string_view method, json::Value params = {}) {
    return send_engine_request(method, std::move(params), 15s, socket);
  };
  const auto states = [&] {
    std::vector<std::string> out;
    const auto s = call("status");
    if (!s) return out;
    const json::Value* monitors = s->find("monitors");
    if (monitors == nullptr || !monitors->if_array()) return out;
    for (const json::Value& m : *monitors->if_array()) {
      const json::Value* state = m.find("state");
      out.push_back(state && state->if_string() ? *state->if_string() : "<none>");
    }
    return out;
  };
  // Exactly two entries must match, so a single reported monitor is not enough.
  const auto all = [&](const std::string& state) {
    return eventually([&] { return states() == std::vector<std::string>{state, state}; });
  };
  ASSERT_TRUE(all("播放中")) << ::testing::PrintToString(states()) << engine.err();

  const auto half = [&](int left_edge) { return test::screenshot(x.display(), left_edge, 0, 320, 360); };
  // Both monitors show the pattern (not black, not uniform) and it moves.
  ASSERT_TRUE(eventually([&] { return half(0).variance > 20.0 && half(320).variance > 20.0; }));
  // Reference pictures for the motion checks, taken only once both halves are known to show a
  // pattern.
  const auto left = half(0), right = half(320);
  EXPECT_GT(left.mean, 8.0);
  EXPECT_GT(right.mean, 8.0);
  EXPECT_TRUE(eventually([&] { return test::changed_share(left, half(0)) > 0.01; })) << "the left picture stands still";
  EXPECT_TRUE(eventually([&] { return test::changed_share(right, half(320)) > 0.01; }))
      << "the right picture stands still";

  // Paused: both say so and the picture holds still; resumed: it moves again.
  json::Value pause = json::Value::object();
  pause["paused"] = true;
  ASSERT_TRUE(call("pause", pause));
  EXPECT_TRUE(all("已暂停")) << ::testing::PrintToString(states());
  // Filled by the last attempt below and kept, so that motion after the resume is measured against
  // the paused picture.
  test::Screenshot still;
  // A frame may still arrive after the status says paused, so the comparison is retried until one
  // pair is identical. At 30 frames per second, 400 ms of playback would have advanced the clip by
  // about 12 frames.
  EXPECT_TRUE(eventually([&] {
    const auto before = half(0);
    std::this_thread::sleep_for(400ms);  // the span over which the picture must not change
    still = half(0);
    return test::changed_share(before, still) == 0.0;
  })) << "the paused picture keeps moving";
  pause["paused"] = false;
  ASSERT_TRUE(call("pause", pause));
  EXPECT_TRUE(all("播放中")) << ::testing::PrintToString(states());
  EXPECT_TRUE(eventually([&] { return test::changed_share(still, half(0)) > 0.01; })) << "no motion after resume";

  // The log is read after the process has exited, so no line can still be on its way and the exact
  // counts hold.
  ASSERT_TRUE(call("shutdown"));
  EXPECT_EQ(engine.wait_exit(20s), 0);
  const auto lines = test::untimed_lines(data / "logs" / "engine.log");
  const auto count = [&](std::string_view part) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.contains(part); });
  };
  // Two monitors but one start line: a player per monitor would log the same clip twice.
  EXPECT_EQ(count("[INFO] [kr_engine::platform::windows::player] 已启动视频播放器: " + clip), 1) << "one player";
  EXPECT_EQ(count("[INFO] [kr_engine::platform::windows::player] 视频原始分辨率 (" + clip + "): 640x360"), 1);
  // The text stops at "pts=" because the timestamp that follows is not fixed by the test.
  EXPECT_EQ(count("[INFO] [kr_engine::platform::windows::player] 已呈现视频帧 #1 (pts="), 1);
  EXPECT_EQ(count("已为 2/2 台显示器挂载壁纸表面"), 1);
}

}  // namespace
}  // namespace kr::engine
