// The engine's audio capture thread on a private sound server, next to the
// server's own recorder (parec) taking the same monitor to /dev/null in the
// same run: CPU time and wake-ups while a program plays silence and while
// it plays music-like noise, allocations per cycle, and the wake-ups while
// nothing plays (standing by) and while no wallpaper wants sound (idle).
// KR_AUDIO_BENCH_SECONDS sets each measured span (30 s by default).
// Goal: CPU at most 1.5 times parec's.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <random>
#include <thread>

#include "bench_env.hpp"
#include "kr/engine/audio/audio.hpp"
#include "kr/testing/child_program.hpp"
#include "kr/testing/run_program.hpp"
#include "kr/testing/sound_server.hpp"
#include "kr/testing/task_usage.hpp"
#include "kr/testing/wait.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kr::testing::Usage;

// Allocations through operator new on the capture thread (its kernel id).
std::atomic<long> g_capture_tid{0};
std::atomic<long> g_capture_allocs{0};

void count_allocation() {
  const long tid = g_capture_tid.load(std::memory_order_relaxed);
  if (tid != 0 && gettid() == tid) g_capture_allocs.fetch_add(1, std::memory_order_relaxed);
}

int span_seconds() { return kr::bench::env_count("KR_AUDIO_BENCH_SECONDS", 30); }

Usage minus(const Usage& a, const Usage& b) { return {a.cpu_ms - b.cpu_ms, a.switches - b.switches}; }

// A private server with the engine's capture thread on it.
struct Rig {
  kr::testing::TempDir dir;
  std::unique_ptr<kr::testing::SoundServer> server;
  std::shared_ptr<kr::engine::AudioCells> cells = kr::engine::make_audio_cells();
  kr::engine::AudioCaptureThread capture;
  fs::path task;
  std::string error;

  Rig() {
    server = std::make_unique<kr::testing::SoundServer>(fs::path(dir.path()) / "sound");
    if (!server->ok()) {
      error = "no sound server: " + server->err();
      return;
    }
    setenv("PULSE_SERVER", server->address().c_str(), 1);
    auto t = kr::engine::AudioCaptureThread::start(cells, kr::engine::platform::make_audio_loopback(cells->wake));
    if (!t) {
      error = "no capture thread";
      return;
    }
    capture = std::move(*t);
    kr::engine::set_audio_wanted(*cells, true);
    if (!kr::testing::wait_until([&] { return cells->audio_active.load(); }, 20s)) error = "the capture never started";
    auto found = kr::testing::own_thread_named("kr-audio-loopba");
    if (!found) error = "no capture thread in /proc";
    if (found) {
      task = *found;
      g_capture_tid = std::atol(task.filename().c_str());
    }
  }
  ~Rig() { g_capture_tid = 0; }
};

// Plays `file` and records the monitor with parec for the span; the
// capture thread's and parec's usage over the same span.
void capture_while_playing(benchmark::State& state, const std::string& kind) {
  Rig rig;
  if (!rig.error.empty()) {
    state.SkipWithError(rig.error.c_str());
    return;
  }
  const int seconds = span_seconds();
  const fs::path file = fs::path(rig.dir.path()) / (kind + ".wav");
  if (kind == "silence") {
    kr::testing::write_wav(file, seconds + 10, [](std::uint32_t) { return 0.0; });
  } else {
    // A tune of changing notes over a drum every half second and some hiss.
    std::mt19937 random(7);
    std::normal_distribution<double> hiss(0.0, 0.03);
    kr::testing::write_wav(file, seconds + 10, [&](std::uint32_t i) {
      const double t = i / 48000.0;
      const double notes[] = {220, 261.6, 329.6, 392, 440, 523.3, 659.3, 784};
      const double note = notes[static_cast<int>(t * 4) % 8];
      const double beat = std::fmod(t, 0.5);
      const double drum = std::exp(-beat * 18) * std::sin(2 * M_PI * 60 * beat);
      return 0.3 * std::sin(2 * M_PI * note * t) + 0.4 * drum + hiss(random);
    });
  }
  for (auto _ : state) {
    kr::testing::ChildProgram player({"paplay", file.string()}, rig.server->client_env());
    kr::testing::ChildProgram parec(
        {"parec", "--device=kr_null.monitor", "--raw", "--format=s16le", "--rate=48000", "--channels=2", "/dev/null"},
        rig.server->client_env());
    std::this_thread::sleep_for(2s);  // both streams running
    const Usage ours_before = kr::testing::task_usage(rig.task);
    const Usage parec_before = kr::testing::process_usage(parec.pid());
    const long allocs_before = g_capture_allocs.load();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const Usage ours = minus(kr::testing::task_usage(rig.task), ours_before);
    const Usage ref = minus(kr::testing::process_usage(parec.pid()), parec_before);
    const double cycles = seconds / 0.016;
    state.counters["ours_cpu_ms"] = ours.cpu_ms;
    state.counters["parec_cpu_ms"] = ref.cpu_ms;
    state.counters["cpu_ratio_vs_parec"] = ref.cpu_ms > 0 ? ours.cpu_ms / ref.cpu_ms : 0;
    state.counters["ours_wakeups_per_s"] = static_cast<double>(ours.switches) / seconds;
    state.counters["parec_wakeups_per_s"] = static_cast<double>(ref.switches) / seconds;
    state.counters["allocs_per_cycle"] = static_cast<double>(g_capture_allocs.load() - allocs_before) / cycles;
  }
}

void BM_CaptureSilence(benchmark::State& state) { capture_while_playing(state, "silence"); }
void BM_CaptureMusicLikeNoise(benchmark::State& state) { capture_while_playing(state, "music"); }

// Nothing plays (the capture stands by), then no wallpaper wants sound.
void BM_CaptureStandingBy(benchmark::State& state) {
  Rig rig;
  if (!rig.error.empty()) {
    state.SkipWithError(rig.error.c_str());
    return;
  }
  const int seconds = std::max(5, span_seconds() / 3);
  for (auto _ : state) {
    std::this_thread::sleep_for(1s);  // the bands at rest
    Usage before = kr::testing::task_usage(rig.task);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const Usage standby = minus(kr::testing::task_usage(rig.task), before);
    kr::engine::set_audio_wanted(*rig.cells, false);
    std::this_thread::sleep_for(1s);
    before = kr::testing::task_usage(rig.task);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const Usage idle = minus(kr::testing::task_usage(rig.task), before);
    state.counters["standby_wakeups_per_s"] = static_cast<double>(standby.switches) / seconds;
    state.counters["standby_cpu_ms"] = standby.cpu_ms;
    state.counters["idle_wakeups_per_s"] = static_cast<double>(idle.switches) / seconds;
    state.counters["idle_cpu_ms"] = idle.cpu_ms;
  }
}

BENCHMARK(BM_CaptureSilence)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_CaptureMusicLikeNoise)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_CaptureStandingBy)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

// Counts, then allocates as the library's own operator new does (its
// operator delete frees what malloc gave).
void* operator new(std::size_t n) {
  count_allocation();
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}

BENCHMARK_MAIN();
