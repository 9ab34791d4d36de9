// What the lighting sync costs the engine: the same engine, drawing an
// animated shader wallpaper that follows music-like sound on a private
// sound server, once with the lights off and once sending every changed
// colour to a loopback webhook that answers at once, in turns in the same
// run. The engine's CPU time over each span and the sends per second.
// KR_LIGHTING_BENCH_SECONDS sets each span (8 s by default; two turns).
// Goal: lighting on costs at most 1 % more CPU than lighting off.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "bench_env.hpp"
#include "kr/core/json/json_codec.hpp"
#include "kr/core/model/config.hpp"
#include "kr/engine/lighting/led_sync.hpp"
#include "kr/testing/child_program.hpp"
#include "kr/testing/run_program.hpp"
#include "kr/testing/sound_server.hpp"
#include "kr/testing/task_usage.hpp"
#include "kr/testing/xvfb.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

int span_seconds() { return kr::bench::env_count("KR_LIGHTING_BENCH_SECONDS", 8); }

// A loopback webhook receiver that answers 204 and counts the requests.
struct Receiver {
  httplib::Server server;
  std::atomic<long> requests{0};
  int port = 0;
  std::thread thread;
  Receiver() {
    server.Post("/json/state", [this](const httplib::Request&, httplib::Response& res) {
      ++requests;
      res.status = 204;
    });
    port = server.bind_to_any_port("127.0.0.1");
    // Bound already: connections wait in the backlog until the loop runs.
    thread = std::thread([this] { server.listen_after_bind(); });
  }
  ~Receiver() {
    server.stop();
    thread.join();
  }
};

void write_config(const fs::path& data, bool lighting, int webhook_port) {
  kr::core::Config config = kr::core::default_config();
  kr::core::WallpaperItem item;
  item.id = "live";
  item.kind = kr::core::WallpaperKind::shader;
  config.wallpapers.push_back(item);
  config.assignments.push_back({"*", "live", kr::core::FitMode::cover});
  auto& s = config.settings;
  s.audio_reactive = true;
  s.mouse_parallax = false;
  s.fps_limit = 30;
  s.led_sync.enabled = lighting;
  s.led_sync.provider = kr::core::LedProvider::webhook;
  s.led_sync.webhook_url = "http://127.0.0.1:" + std::to_string(webhook_port) + "/json/state";
  s.led_sync.smoothing = 0.0f;  // every change of the bass is a new colour
  fs::create_directories(data / "Korvendal");
  if (auto text = kr::core::json::to_json_pretty(config)) std::ofstream(data / "Korvendal" / "config.json") << *text;
}

void BM_LightingCost(benchmark::State& state) {
  kr::testing::TempDir dir;
  const fs::path home = dir.path();
  fs::create_directories(home / "run");
  kr::testing::SoundServer sound(home / "sound");
  if (!sound.ok()) {
    state.SkipWithError(("no sound server: " + sound.err()).c_str());
    return;
  }
  const kr::testing::Xvfb xvfb("640x360x24");
  if (!xvfb.ok()) {
    state.SkipWithError("no X server");
    return;
  }
  const int seconds = span_seconds();
  const fs::path tune = home / "tune.wav";
  {
    // A bass tone swelling and fading 1.3 times a second under changing
    // notes: the bass level differs at every lighting step.
    std::mt19937 random(7);
    std::normal_distribution<double> hiss(0.0, 0.01);
    kr::testing::write_wav(tune, 4.0 * (seconds + 6) + 10, [&](std::uint32_t i) {
      const double t = i / 48000.0;
      const double notes[] = {220, 261.6, 329.6, 392, 440, 523.3, 659.3, 784};
      const double swell = 0.5 + 0.5 * std::sin(2 * M_PI * 1.3 * t);
      return 0.15 * swell * std::sin(2 * M_PI * 60 * t) +
             0.05 * std::sin(2 * M_PI * notes[static_cast<int>(t * 4) % 8] * t) + hiss(random);
    });
  }
  kr::testing::ChildProgram player({"paplay", tune.string()}, sound.client_env());
  Receiver receiver;

  double cpu_ms[2] = {0, 0};
  long sends = 0;
  for (auto _ : state) {
    for (int turn = 0; turn < 4; ++turn) {
      const bool lighting = turn % 2 == 1;
      write_config(home / "data", lighting, receiver.port);
      kr::testing::Env env = sound.client_env();
      env["DISPLAY"] = xvfb.display();
      env["XDG_RUNTIME_DIR"] = (home / "run").string();
      env["XDG_DATA_HOME"] = (home / "data").string();
      env["HOME"] = home.string();
      env["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=/nonexistent";
      kr::testing::ChildProgram engine({(fs::path(KR_BENCH_BIN_DIR) / "korvendal").string(), "--engine"}, env);
      std::this_thread::sleep_for(4s);  // start-up, mount and the first frames
      const long requests_before = receiver.requests.load();
      const auto before = kr::testing::process_usage(engine.pid());
      std::this_thread::sleep_for(std::chrono::seconds(seconds));
      const auto after = kr::testing::process_usage(engine.pid());
      cpu_ms[lighting ? 1 : 0] += after.cpu_ms - before.cpu_ms;
      if (lighting) sends += receiver.requests.load() - requests_before;
    }
  }
  const double spans = 2.0 * seconds;
  state.counters["off_cpu_ms_per_s"] = cpu_ms[0] / spans;
  state.counters["on_cpu_ms_per_s"] = cpu_ms[1] / spans;
  state.counters["cpu_ratio_on_vs_off"] = cpu_ms[0] > 0 ? cpu_ms[1] / cpu_ms[0] : 0;
  state.counters["sends_per_s"] = static_cast<double>(sends) / spans;
}
BENCHMARK(BM_LightingCost)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

double cpu_us(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

// One send as the engine makes it: a kr-led-sync thread posting to the
// loopback receiver, until its busy flag is free again. `send_cpu_us` is
// the CPU of everything but the waiting benchmark thread per send (the
// receiver's share included, so an upper bound).
void BM_LedSend(benchmark::State& state) {
  Receiver receiver;
  kr::engine::LedSyncState led;
  kr::core::LedSyncConfig config;
  config.enabled = true;
  config.provider = kr::core::LedProvider::webhook;
  config.webhook_url = "http://127.0.0.1:" + std::to_string(receiver.port) + "/json/state";
  config.smoothing = 0.0f;
  auto now = std::chrono::steady_clock::now();
  int step = 0;
  const double process_before = cpu_us(CLOCK_PROCESS_CPUTIME_ID);
  const double own_before = cpu_us(CLOCK_THREAD_CPUTIME_ID);
  for (auto _ : state) {
    now += 200ms;
    // Two accents in turn: every step is a changed colour.
    kr::engine::update_led_color(led, config, ++step % 2 ? "#102030" : "#203040", 0.0f, now);
    while (led.flags->busy.load()) std::this_thread::sleep_for(20us);
  }
  const double others =
      (cpu_us(CLOCK_PROCESS_CPUTIME_ID) - process_before) - (cpu_us(CLOCK_THREAD_CPUTIME_ID) - own_before);
  state.counters["send_cpu_us"] = others / static_cast<double>(state.iterations());
  if (led.flags->failed.load()) state.SkipWithError("the receiver did not answer");
}
BENCHMARK(BM_LedSend)->UseRealTime()->Unit(benchmark::kMicrosecond);

// A step that sends nothing (the colour did not change): the engine
// thread's share of every frame.
void BM_LedStepUnchanged(benchmark::State& state) {
  kr::engine::LedSyncState led;
  kr::core::LedSyncConfig config;
  config.enabled = true;
  config.smoothing = 0.0f;
  led.last_sent = kr::engine::scale_rgb_brightness({0x10, 0x20, 0x30}, config.brightness);
  led.smoothed = {16.0f, 32.0f, 48.0f};
  auto now = std::chrono::steady_clock::now();
  for (auto _ : state) {
    now += 200ms;
    kr::engine::update_led_color(led, config, "#102030", 0.0f, now, [](kr::engine::LedSendJob) { return false; });
  }
}
BENCHMARK(BM_LedStepUnchanged)->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();
