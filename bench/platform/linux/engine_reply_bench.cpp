// Control-channel round trips ("status") of the real engine while it plays
// the built-in "aurora" shader at 1920x1080 on the software rasteriser,
// against the same engine paused, in the same run. Goal: the playing
// engine's p50 within 5x the paused one's (the front end gives up on a
// reply after 250 ms). KR_REPLY_BENCH_SAMPLES sets the round trips per phase;
// KR_REPLY_BENCH_ENGINE another engine program to measure (an older build).
// Also the engine thread's wake-ups per second while it plays with no
// request coming (each drawn frame should cost a few, not one per
// millisecond of drawing).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_env.hpp"
#include "kr/core/json/json_codec.hpp"
#include "kr/core/model/builtin_wallpapers.hpp"
#include "kr/core/model/config.hpp"
#include "kr/engine/control/ipc_client.hpp"
#include "kr/testing/child_program.hpp"
#include "kr/testing/run_program.hpp"
#include "kr/testing/task_usage.hpp"
#include "kr/testing/wait.hpp"
#include "kr/testing/xvfb.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

int samples_per_phase() { return kr::bench::env_count("KR_REPLY_BENCH_SAMPLES", 60); }

std::string engine_program() {
  const char* s = std::getenv("KR_REPLY_BENCH_ENGINE");
  return s && *s ? std::string(s) : (fs::path(KR_BENCH_BIN_DIR) / "korvendal").string();
}

struct Percentiles {
  double p50 = 0, p90 = 0;
};

Percentiles percentiles(std::vector<double> ms) {
  if (ms.empty()) return {};
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 9 / 10)]};
}

struct Engine {
  kr::testing::TempDir temp;
  fs::path home = temp.path();
  fs::path run = home / "run";
  fs::path socket = run / "korvendal" / "korvendal-engine.sock";
  kr::testing::Xvfb xvfb{"1920x1080x24"};
  std::unique_ptr<kr::testing::ChildProgram> program;
  bool ready = false;

  Engine() {
    fs::create_directories(run);
    fs::permissions(run, fs::perms::owner_all, fs::perm_options::replace);
    const fs::path data = home / "data" / "Korvendal";
    fs::create_directories(data);
    kr::core::Config config = kr::core::default_config();
    kr::core::merge_builtin_wallpapers(config);
    config.assignments = {{"*", "builtin-aurora", kr::core::FitMode::cover}};
    auto text = kr::core::json::to_json_pretty(config);
    if (!text || !xvfb.ok()) return;
    std::ofstream(data / "config.json") << *text;
    program = std::make_unique<kr::testing::ChildProgram>(
        std::vector<std::string>{engine_program(), "--engine"},
        kr::testing::Env{{"DISPLAY", xvfb.display()},
                         {"XDG_RUNTIME_DIR", run.string()},
                         {"XDG_DATA_HOME", (home / "data").string()},
                         {"HOME", home.string()},
                         {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus"}});
    ready = kr::testing::wait_until([&] { return call("ping"); }, 120s);
  }
  bool call(std::string_view method) { return kr::engine::send_engine_request(method, {}, 30s, socket).has_value(); }
  // Round trips of "status", a few milliseconds apart so that they meet
  // every phase of the frame.
  std::vector<double> round_trips(int n) {
    std::vector<double> ms;
    for (int i = 0; i < n; ++i) {
      const auto start = std::chrono::steady_clock::now();
      if (!call("status")) return {};
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      std::this_thread::sleep_for(std::chrono::milliseconds(3 + i % 7));
    }
    return ms;
  }
};

void BM_StatusWhilePlayingAndPaused(benchmark::State& state) {
  Engine engine;
  if (!engine.ready) return state.SkipWithError("the engine did not start");
  const int n = samples_per_phase();
  Percentiles playing, paused;
  double wakeups_per_s = 0;
  for (auto _ : state) {
    std::this_thread::sleep_for(2s);  // the first frames of the mount
    const fs::path main_thread =
        fs::path("/proc") / std::to_string(engine.program->pid()) / "task" / std::to_string(engine.program->pid());
    const kr::testing::Usage quiet_start = kr::testing::task_usage(main_thread);
    const auto quiet_from = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(3s);
    const double quiet_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - quiet_from).count();
    wakeups_per_s = static_cast<double>(kr::testing::task_usage(main_thread).switches - quiet_start.switches) / quiet_s;
    const auto busy = engine.round_trips(n);
    if (!engine.call("pause")) return state.SkipWithError("pause failed");
    std::this_thread::sleep_for(500ms);  // the frame in flight is done
    const auto idle = engine.round_trips(n);
    if (busy.empty() || idle.empty()) return state.SkipWithError("a status call failed");
    playing = percentiles(busy);
    paused = percentiles(idle);
  }
  state.counters["playing_p50_ms"] = playing.p50;
  state.counters["playing_p90_ms"] = playing.p90;
  state.counters["paused_p50_ms"] = paused.p50;
  state.counters["paused_p90_ms"] = paused.p90;
  state.counters["playing_wakeups_per_s"] = wakeups_per_s;
  if (paused.p50 > 0 && paused.p90 > 0) {
    state.counters["ratio_p50"] = playing.p50 / paused.p50;
    state.counters["ratio_p90"] = playing.p90 / paused.p90;
    std::printf(
        "status while aurora plays at 1920x1080: p50 %.2f ms p90 %.2f ms; paused p50 %.2f ms p90 %.2f ms; "
        "ratio p50 %.1f p90 %.1f (goal: p50 ratio <= 5); engine thread %.0f wake-ups/s while playing\n",
        playing.p50, playing.p90, paused.p50, paused.p90, playing.p50 / paused.p50, playing.p90 / paused.p90,
        wakeups_per_s);
  }
}
BENCHMARK(BM_StatusWhilePlayingAndPaused)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
