// CPU time, peak memory and present rate of the engine playing a video
// wallpaper on a private X server, next to mpv playing the same file on the
// same server in the same run (--vo=x11, its software-scaling output, and
// --vo=gpu, its OpenGL output), and next to the engine on a server without
// MIT-SHM, where it presents through the X socket. Clips are made by ffmpeg: 1920x1080 at 30 fps
// (also on two monitors), 3840x2160 at 30 fps and 1280x720 at 60 fps, H.264.
// Then the engine paused over the control channel against the engine showing
// a still picture, the engine after resuming, and the engine's memory over
// many loops of a 2 s clip.
// KR_VIDEO_BENCH_SECONDS: measuring time per run (10 s by default).
// KR_VIDEO_BENCH_PAUSED_SECONDS: the paused run (30 s by default).
// KR_VIDEO_BENCH_LOOPS: loops of the memory run (200 by default).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_env.hpp"
#include "kr/core/model/config.hpp"
#include "kr/engine/control/ipc_client.hpp"
#include "kr/testing/run_program.hpp"
#include "kr/testing/wait.hpp"
#include "kr/testing/xvfb.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// User and system time of the whole process, in seconds.
double cpu_seconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(line.substr(close + 2));
  std::vector<std::string> fields;
  for (std::string f; rest >> f;) fields.push_back(f);
  if (fields.size() < 13) return 0;
  return (std::atof(fields[11].c_str()) + std::atof(fields[12].c_str())) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A memory figure of /proc/<pid>/status ("VmHWM:", "VmRSS:") in MiB.
double memory_mib(pid_t pid, const std::string& key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(key)) return std::atof(line.c_str() + key.size()) / 1024.0;
  }
  return 0;
}

void stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

struct Clip {
  int width, height, fps, seconds;
};

class Workspace {
 public:
  Workspace() : home_(fs::temp_directory_path() / ("kr-video-bench-" + std::to_string(getpid()))) {
    fs::create_directories(home_ / "run");
    fs::create_directories(data());
  }
  ~Workspace() {
    std::error_code ec;
    fs::remove_all(home_, ec);
  }
  fs::path data() const { return home_ / "data" / "Korvendal"; }
  fs::path socket() const { return home_ / "run" / "korvendal" / "korvendal-engine.sock"; }

  // The clip, made once.
  std::string clip(const Clip& c) {
    const auto path = home_ / fmt::format("clip-{}x{}-{}.mp4", c.width, c.height, c.fps);
    if (!fs::exists(path)) {
      kr::testing::run_program(
          {"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
           fmt::format("testsrc=size={}x{}:rate={}:duration={}", c.width, c.height, c.fps, c.seconds), "-c:v",
           "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", path.string()});
    }
    return path.string();
  }

  // config.json with one item of `kind` at `file` on every monitor.
  void assign(kr::core::WallpaperKind kind, const std::string& file, float rate = 1.0f) {
    kr::core::Config config = kr::core::default_config();
    kr::core::WallpaperItem item;
    item.id = "bench";
    item.kind = kind;
    item.path = file;
    item.adjustments.playback_rate = rate;
    config.wallpapers = {item};
    config.assignments = {{"*", "bench", kr::core::FitMode::cover}};
    config.settings.transition_style = kr::core::TransitionStyle::none;
    if (auto text = kr::core::write_config_json(config)) std::ofstream(data() / "config.json") << *text;
    std::error_code ec;
    fs::remove_all(data() / "logs", ec);
  }

  pid_t start_engine(const std::string& display) const {
    return kr::testing::spawn_program({(fs::path(KR_BENCH_BIN_DIR) / "korvendal").string(), "--engine"},
                                      {{"DISPLAY", display},
                                       {"XDG_RUNTIME_DIR", (home_ / "run").string()},
                                       {"XDG_DATA_HOME", (home_ / "data").string()},
                                       {"HOME", home_.string()},
                                       {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent"}},
                                      "/dev/null", "/dev/null");
  }

  bool call(std::string_view method, kr::core::json::Value params = {}) const {
    return kr::engine::send_engine_request(method, std::move(params), 15s, socket()).has_value();
  }

  // Starts the engine and waits until it presented its first video frame;
  // -1 (the run skipped) when it never does.
  pid_t start_playing(const std::string& display, benchmark::State& state) const {
    const pid_t engine = start_engine(display);
    if (kr::testing::wait_until([&] { return log_text().find("已呈现视频帧 #1 ") != std::string::npos; }, 60s, 100ms)) {
      return engine;
    }
    stop(engine);
    state.SkipWithError("the engine never presented a frame");
    return -1;
  }
  std::string log_text() const { return kr::testing::slurp((data() / "logs" / "engine.log").string()); }

 private:
  fs::path home_;
};

// The engine's presents per second between the logged 120-frame steps
// ("已呈现视频帧 #N" is logged at 1 and every 120th frame; lines start with
// the Unix time in whole seconds, so this is a rough figure).
double present_rate(const std::string& log) {
  std::vector<std::pair<double, long>> marks;
  std::istringstream in(log);
  const std::string mark = "已呈现视频帧 #";
  for (std::string line; std::getline(in, line);) {
    const auto at = line.find(mark);
    if (at == std::string::npos || !line.starts_with("[")) continue;
    marks.emplace_back(std::atof(line.c_str() + 1), std::atol(line.c_str() + at + mark.size()));
  }
  if (marks.size() < 2) return 0;
  const auto& a = marks[marks.size() > 2 ? 1 : 0];  // from #120 on when there is more: past the start-up
  const auto& b = marks.back();
  return b.first > a.first ? static_cast<double>(b.second - a.second) / (b.first - a.first) : 0;
}

struct Measure {
  double cpu_per_s = 0;
  double peak_mib = 0;
};

Measure measure(pid_t pid, int seconds) {
  const double before = cpu_seconds(pid);
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return {(cpu_seconds(pid) - before) / wall, memory_mib(pid, "VmHWM:")};
}

void report(benchmark::State& state, const Measure& m) {
  state.counters["cpu_s_per_s"] = m.cpu_per_s;
  state.counters["peak_rss_mib"] = m.peak_mib;
}

std::map<std::string, Measure>& results() {
  static std::map<std::string, Measure> r;
  return r;
}

// mpv itself on the same server, the window filling the screen.
void BM_Mpv(benchmark::State& state, std::string vo, Clip clip) {
  Workspace ws;
  const kr::testing::Xvfb x(fmt::format("{}x{}x24", clip.width > 1920 ? 1920 : clip.width, 1080));
  const std::string file = ws.clip(clip);
  for (auto _ : state) {
    // --gpu-sw: the OpenGL output refuses a software rasteriser otherwise.
    const pid_t mpv = kr::testing::spawn_program({"mpv", "--no-config", "--vo=" + vo, "--gpu-sw", "--hwdec=no",
                                                  "--no-audio", "--loop-file=inf", "--really-quiet", "--fs", file},
                                                 {{"DISPLAY", x.display()}}, "/dev/null", "/dev/null");
    std::this_thread::sleep_for(3s);  // start-up
    const Measure m = measure(mpv, kr::bench::env_count("KR_VIDEO_BENCH_SECONDS", 10));
    stop(mpv);
    report(state, m);
    results()[fmt::format("mpv-{}-{}x{}@{}", vo, clip.width, clip.height, clip.fps)] = m;
  }
}

// The engine on one monitor, or on two side by side; on a server without
// MIT-SHM it presents through the EGL window surface (the X socket).
void BM_Engine(benchmark::State& state, Clip clip, int monitors, bool shared_memory = true) {
  Workspace ws;
  const kr::testing::Xvfb x(
      fmt::format("{}x1080x24", 1920 * monitors),
      shared_memory ? std::vector<std::string>{} : std::vector<std::string>{"-extension", "MIT-SHM"});
  if (monitors == 2) {
    x.run("xrandr --setmonitor left 1920/508x1080/286+0+0 screen >/dev/null");
    x.run("xrandr --setmonitor right 1920/508x1080/286+1920+0 none >/dev/null");
  }
  ws.assign(kr::core::WallpaperKind::video, ws.clip(clip));
  for (auto _ : state) {
    const pid_t engine = ws.start_playing(x.display(), state);
    if (engine < 0) return;
    std::this_thread::sleep_for(2s);
    const Measure m = measure(engine, kr::bench::env_count("KR_VIDEO_BENCH_SECONDS", 10));
    state.counters["presents_per_s"] = present_rate(ws.log_text());
    ws.call("shutdown");
    waitpid(engine, nullptr, 0);
    report(state, m);
    results()[fmt::format("engine-{}x{}@{}-{}mon{}", clip.width, clip.height, clip.fps, monitors,
                          shared_memory ? "" : "-socket")] = m;
  }
}

// Paused by the user against a still picture, then resumed.
void BM_EnginePausedAndResumed(benchmark::State& state) {
  Workspace ws;
  const kr::testing::Xvfb x("1920x1080x24");
  const int seconds = kr::bench::env_count("KR_VIDEO_BENCH_PAUSED_SECONDS", 30);
  for (auto _ : state) {
    const fs::path picture = fs::path(ws.data()) / "still.png";
    kr::testing::run_program({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=1920x1080",
                              "-frames:v", "1", picture.string()});
    ws.assign(kr::core::WallpaperKind::image, picture.string());
    pid_t engine = ws.start_engine(x.display());
    std::this_thread::sleep_for(3s);
    const Measure still = measure(engine, seconds);
    ws.call("shutdown");
    waitpid(engine, nullptr, 0);

    ws.assign(kr::core::WallpaperKind::video, ws.clip({1920, 1080, 30, 10}));
    engine = ws.start_playing(x.display(), state);
    if (engine < 0) return;
    std::this_thread::sleep_for(2s);
    const Measure playing = measure(engine, kr::bench::env_count("KR_VIDEO_BENCH_SECONDS", 10));
    kr::core::json::Value pause = kr::core::json::Value::object();
    pause["paused"] = true;
    ws.call("pause", pause);
    std::this_thread::sleep_for(2s);  // the policy's next pass pauses the player
    const Measure paused = measure(engine, seconds);
    pause["paused"] = false;
    ws.call("pause", pause);
    std::this_thread::sleep_for(2s);
    const Measure resumed = measure(engine, kr::bench::env_count("KR_VIDEO_BENCH_SECONDS", 10));
    ws.call("shutdown");
    waitpid(engine, nullptr, 0);
    state.counters["still_cpu_s_per_s"] = still.cpu_per_s;
    state.counters["playing_cpu_s_per_s"] = playing.cpu_per_s;
    state.counters["paused_cpu_s_per_s"] = paused.cpu_per_s;
    state.counters["resumed_cpu_s_per_s"] = resumed.cpu_per_s;
    results()["engine-still"] = still;
    results()["engine-paused"] = paused;
    results()["engine-before-pause"] = playing;
    results()["engine-resumed"] = resumed;
  }
}

// Resident memory after a warm-up and after many loops of a 2 s clip (played
// at twice the speed, so each loop takes a second).
void BM_EngineMemoryOverLoops(benchmark::State& state) {
  Workspace ws;
  const kr::testing::Xvfb x("1920x1080x24");
  const int loops = kr::bench::env_count("KR_VIDEO_BENCH_LOOPS", 200);
  ws.assign(kr::core::WallpaperKind::video, ws.clip({1280, 720, 30, 2}), 2.0f);
  for (auto _ : state) {
    const pid_t engine = ws.start_playing(x.display(), state);
    if (engine < 0) return;
    std::this_thread::sleep_for(10s);  // warm-up: ten loops
    const double warm = memory_mib(engine, "VmRSS:");
    std::this_thread::sleep_for(std::chrono::seconds(loops));
    const double after = memory_mib(engine, "VmRSS:");
    ws.call("shutdown");
    waitpid(engine, nullptr, 0);
    state.counters["rss_after_warmup_mib"] = warm;
    state.counters["rss_growth_mib"] = after - warm;
  }
}

const Clip k1080{1920, 1080, 30, 10}, k2160{3840, 2160, 30, 10}, k720{1280, 720, 60, 10};

BENCHMARK_CAPTURE(BM_Mpv, x11_1080p30, std::string("x11"), k1080)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Mpv, gpu_1080p30, std::string("gpu"), k1080)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Engine, one_monitor_1080p30, k1080, 1)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Engine, two_monitors_1080p30, k1080, 2)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Engine, one_monitor_1080p30_socket_present, k1080, 1, false)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Engine, two_monitors_1080p30_socket_present, k1080, 2, false)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Mpv, x11_2160p30, std::string("x11"), k2160)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Engine, one_monitor_2160p30, k2160, 1)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Mpv, x11_720p60, std::string("x11"), k720)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Engine, one_monitor_720p60, k720, 1)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_EnginePausedAndResumed)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_EngineMemoryOverLoops)->Iterations(1)->Unit(benchmark::kSecond);

void print_ratio(const char* what, const std::string& a, const std::string& b, bool memory, const char* goal) {
  const auto& r = results();
  if (!r.contains(a) || !r.contains(b)) return;
  const double x = memory ? r.at(a).peak_mib : r.at(a).cpu_per_s;
  const double y = memory ? r.at(b).peak_mib : r.at(b).cpu_per_s;
  if (y > 0) std::printf("%s: %s / %s = %.2f (goal %s)\n", what, a.c_str(), b.c_str(), x / y, goal);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  print_ratio("CPU", "engine-1920x1080@30-1mon", "mpv-x11-1920x1080@30", false, "<= 1.5");
  print_ratio("peak RSS", "engine-1920x1080@30-1mon", "mpv-gpu-1920x1080@30", true, "<= 1.0");
  print_ratio("CPU, two monitors", "engine-1920x1080@30-2mon", "engine-1920x1080@30-1mon", false, "<= 1.15");
  print_ratio("CPU, shared-memory present against the socket's", "engine-1920x1080@30-1mon",
              "engine-1920x1080@30-1mon-socket", false, "recorded");
  print_ratio("CPU, two monitors, shared-memory present against the socket's", "engine-1920x1080@30-2mon",
              "engine-1920x1080@30-2mon-socket", false, "recorded");
  print_ratio("CPU 4K", "engine-3840x2160@30-1mon", "mpv-x11-3840x2160@30", false, "recorded");
  print_ratio("CPU 720p60", "engine-1280x720@60-1mon", "mpv-x11-1280x720@60", false, "recorded");
  print_ratio("CPU paused", "engine-paused", "engine-still", false, "about 1");
  print_ratio("CPU resumed", "engine-resumed", "engine-before-pause", false, "about 1");
  benchmark::Shutdown();
  return 0;
}
