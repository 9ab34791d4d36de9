// CPU time and wake-ups of an engine that idles showing a still image on its
// one monitor (nothing animated), next
// to a reference thread that wakes once a second and does nothing else, and
// of the same engine paused by the user. KR_ENGINE_IDLE_SECONDS sets the idle
// time (10 s by default; 60 for the per-minute figure). Goal: about 1 wake-up
// per second and at most 60 ms of CPU per minute, i.e. a wake-up ratio near 1
// against the reference; the still image costs what the paused engine costs
// (no frames drawn after the mount's).
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_env.hpp"
#include "kr/core/json/json_codec.hpp"
#include "kr/core/model/config.hpp"
#include "kr/engine/control/ipc_client.hpp"
#include "kr/testing/run_program.hpp"
#include "kr/testing/task_usage.hpp"
#include "kr/testing/xvfb.hpp"

namespace {

namespace fs = std::filesystem;

using kr::testing::process_usage;
using kr::testing::task_usage;
using kr::testing::Usage;

void stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

int idle_seconds() { return kr::bench::env_count("KR_ENGINE_IDLE_SECONDS", 10); }

void engine_idle(benchmark::State& state, bool paused) {
  const fs::path exe = fs::path(KR_BENCH_BIN_DIR) / "korvendal";
  const fs::path home = fs::temp_directory_path() / ("kr-idle-bench-" + std::to_string(getpid()));
  fs::create_directories(home / "run");
  fs::create_directories(home / "data" / "Korvendal");
  {
    // One still image on every monitor: a mounted surface that never animates.
    const fs::path picture = home / "still.png";
    kr::testing::run_program({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                              "testsrc2=size=1920x1080:rate=1", "-frames:v", "1", picture.string()});
    kr::core::Config config = kr::core::default_config();
    kr::core::WallpaperItem item;
    item.id = "idle-image";
    item.kind = kr::core::WallpaperKind::image;
    item.path = picture.string();
    config.wallpapers.push_back(item);
    config.assignments.push_back({"*", "idle-image", kr::core::FitMode::cover});
    if (auto text = kr::core::json::to_json_pretty(config))
      std::ofstream(home / "data" / "Korvendal" / "config.json") << *text;
  }
  const kr::testing::Xvfb xvfb("1920x1080x24");
  if (!xvfb.ok()) {
    state.SkipWithError("no X server");
    return;
  }
  const std::string display = xvfb.display();
  const pid_t engine = kr::testing::spawn_program({exe.string(), "--engine"},
                                                  {{"DISPLAY", display},
                                                   {"XDG_RUNTIME_DIR", (home / "run").string()},
                                                   {"XDG_DATA_HOME", (home / "data").string()},
                                                   {"HOME", home.string()},
                                                   {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent"}},
                                                  "/dev/null", "/dev/null");
  std::this_thread::sleep_for(std::chrono::seconds(2));  // start-up and first mount
  if (paused) {
    ::setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
    // A loaded machine may still be starting the engine: ask until it answers.
    auto r = kr::engine::send_engine_request("pause", nullptr, std::chrono::seconds(5));
    for (int i = 0; !r && i < 20; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      r = kr::engine::send_engine_request("pause", nullptr, std::chrono::seconds(5));
    }
    if (!r) {
      state.SkipWithError(("the engine did not take the pause: " + r.error().message).c_str());
      stop(engine);
      return;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  const int seconds = idle_seconds();
  for (auto _ : state) {
    const Usage before = process_usage(engine);
    // The reference: a thread that sleeps a second at a time, nothing else.
    long ref_switches = 0;
    std::thread reference([&] {
      const fs::path self = "/proc/self/task/" + std::to_string(syscall(SYS_gettid));
      const long start = task_usage(self).switches;
      for (int i = 0; i < seconds; ++i) poll(nullptr, 0, 1000);
      ref_switches = task_usage(self).switches - start;
    });
    reference.join();
    const Usage after = process_usage(engine);
    const double wakeups = static_cast<double>(after.switches - before.switches);
    state.counters["engine_wakeups_per_s"] = wakeups / seconds;
    state.counters["engine_cpu_ms_per_min"] = (after.cpu_ms - before.cpu_ms) * 60.0 / seconds;
    state.counters["wakeup_ratio_vs_reference"] = ref_switches > 0 ? wakeups / static_cast<double>(ref_switches) : 0;
  }
  stop(engine);
  std::error_code ec;
  fs::remove_all(home, ec);
}

void BM_EngineIdle(benchmark::State& state) { engine_idle(state, false); }
void BM_EngineIdlePaused(benchmark::State& state) { engine_idle(state, true); }
BENCHMARK(BM_EngineIdle)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_EngineIdlePaused)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
