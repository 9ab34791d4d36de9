// Milliseconds per 1920x1080 frame of each built-in preset on this machine's
// renderer, next to a pass-through shader drawn the same way (the ratio is
// the preset's cost). Then the engine's CPU time for live frames at two
// frame-rate caps and two render scales: it should follow fps and scale².
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>

#include "headless_render.hpp"
#include "kr/engine/render/frame.hpp"
#include "kr/engine/render/grade.hpp"
#include "kr/engine/render/shader_scene.hpp"
#include "ratio_report.hpp"

namespace {

using namespace kr::engine;
using namespace std::chrono_literals;

// The preset frames are 2,073,600 pixels each; the live surface below is 960x540, or 518,400
// pixels, a quarter of that.
constexpr std::uint32_t kW = 1920, kH = 1080;
constexpr std::uint32_t kLiveW = 960, kLiveH = 540;

platform::RenderDevice& device() { return kr::bench::headless_device(); }

// Builds the pipeline and the chain once, outside the timed loop, so an iteration holds only the
// uniform write, the draw and the present. If either cannot be built the run is skipped with an
// error.
void draw_frames(benchmark::State& st, const std::string& body) {
  // The prelude goes in front because `body` uses names it does not declare itself, such as
  // u_color_a in the pass-through shader.
  auto pipeline = create_fullscreen_pipeline(device(), std::string(shader_prelude()) + "\n" + body);
  auto chain = device().create_offscreen_chain(kW, kH);
  if (!pipeline || !chain) {
    st.SkipWithError("cannot build the pipeline");
    return;
  }
  ShaderSceneRenderer r;
  r.shader = kr::core::default_shader_config();
  r.pipeline = std::move(*pipeline);
  FrameValues frame;
  for (auto _ : st) {
    // The shader clock moves by a fixed 16 ms per iteration, whatever the real drawing time, so a
    // slow machine and a fast one step through the same animation.
    r.clock += 0.016f;
    write_uniforms(r, frame, kW, kH);
    draw_shader_scene(device(), r, **chain);
    (*chain)->present();  // waits for the rasteriser
  }
}

void BM_PassThrough(benchmark::State& st) {
  draw_frames(st,
              "float4 main(float4 pos : SV_POSITION, float2 uv : TEXCOORD0) : SV_TARGET"
              " { return float4(uv, u_color_a.b, 1); }");
}
// MinTime and UseRealTime become part of the reported name,
// "BM_PassThrough/min_time:1.000/real_time". main looks the reference up by that exact text, so a
// change here needs the same change there.
BENCHMARK(BM_PassThrough)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

void BM_Preset(benchmark::State& st, std::string name) { draw_frames(st, std::string(shader_preset_source(name))); }

// A desktop without windows for the live-frame run. Finding the host fails and nothing is moved or
// restored, while every handle counts as a live window; BM_LiveFrames puts its surface into the
// state by hand instead of asking for one here.
class NullDesktop final : public DesktopHosting {
 public:
  kr::core::Result<std::unique_ptr<DesktopHost>> locate_desktop_host() override { return kr::core::fail("no desktop"); }
  kr::core::Result<WindowHandle> create_surface_window(const DesktopHost&, const MonitorInfo&) override { return 1; }
  void destroy_surface_window(WindowHandle) override {}
  bool is_window(WindowHandle) override { return true; }
  bool correct_surface_position(const DesktopHost&, WindowHandle, const MonitorInfo&) override { return false; }
  void fix_z_order(const DesktopHost&, const std::vector<WindowHandle>&) override {}
  void set_surface_alpha(WindowHandle, bool, std::uint8_t) override {}
  std::optional<WindowHandle> find_desktop_icon_list() override { return std::nullopt; }
  void show_icon_list(WindowHandle, bool) override {}
  bool icon_list_visible(WindowHandle) override { return true; }
  std::optional<std::string> read_system_wallpaper_path() override { return std::nullopt; }
  void restore_system_wallpaper(const std::optional<std::string>&) override {}
};

// User plus system time of all threads of this process, so drawing done on worker threads counts
// too. The result can therefore exceed one CPU second per wall second.
double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Two seconds of engine frames on one 960x540 cybergrid surface (cheap
// enough to reach the caps here), paced as the loop paces them (drawing time
// plus 1/fps); CPU seconds per wall second.
void BM_LiveFrames(benchmark::State& st) {
  // The arguments are the frame rate and the render scale in percent: {30, 50} means 30 fps at
  // scale 0.5, which is 480x270 on the 960x540 surface.
  const auto fps = static_cast<std::uint32_t>(st.range(0));
  const float scale = static_cast<float>(st.range(1)) / 100.0f;
  EngineState state;
  state.render_scale = scale;
  auto made = platform::create_render_device();
  if (!made) {
    st.SkipWithError("no render device");
    return;
  }
  state.device = std::move(*made);
  state.grade_pipeline = create_grade_pipeline(*state.device);
  auto config = kr::core::default_shader_config();
  config.preset = "cybergrid";
  auto renderer = create_shader_scene(*state.device, config, {});
  auto chain = state.device->create_offscreen_chain(kLiveW, kLiveH);
  // The three results are checked together, before the renderer and the chain are moved into the
  // surface.
  if (!renderer || !chain || !state.grade_pipeline) {
    st.SkipWithError("cannot build the surface");
    return;
  }
  Surface s;
  s.width = kLiveW;
  s.height = kLiveH;
  s.has_frame = false;
  s.swap_chain = std::move(*chain);
  s.content = SurfaceContent::live(std::make_unique<ShaderSceneRenderer>(std::move(*renderer)));
  state.surfaces.push_back(std::move(s));
  NullDesktop desktop;
  SystemClock clock;
  FrameServices frames{desktop, clock, {}};
  double cpu = 0, wall = 0;
  std::size_t frame_count = 0;
  for (auto _ : st) {
    const double cpu0 = cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    state.last_frame_time = clock.now();
    // The time is tested only before a frame, so the last frame and its sleep can run past two
    // seconds. The rates below divide by the measured wall time for that reason.
    while (std::chrono::steady_clock::now() - start < 2s) {
      render_frame(state, frames);
      ++frame_count;
      // The sleep is 33,333,333 ns at 30 fps and 66,666,666 ns at 15. It comes on top of the
      // drawing time, so the measured fps stays below the cap.
      std::this_thread::sleep_for(std::chrono::nanoseconds(1'000'000'000 / fps));
    }
    cpu += cpu_seconds() - cpu0;
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  // Both counters are totals over the measured wall time, not per-iteration figures.
  st.counters["cpu_per_s"] = cpu / wall;
  st.counters["fps"] = frame_count / wall;
}

// The shared reporter's times, plus the CPU counter of the live frames.
class RenderReporter : public kr::bench::RatioReporter {
 public:
  // CPU per wall second by full benchmark name. Only runs that set the cpu_per_s counter get an
  // entry.
  std::map<std::string, double> cpu;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (auto c = r.counters.find("cpu_per_s"); c != r.counters.end()) cpu[r.benchmark_name()] = c->second;
    }
    // The base class must still see the runs: main reads the frame times from the inherited
    // `time`.
    kr::bench::RatioReporter::ReportRuns(runs);
  }
};

}  // namespace

// Registers the presets and the live runs, runs what the command line selects, then prints the
// ratios from what the reporter gathered.
int main(int argc, char** argv) {
  // Presets are registered at run time because their names come from the engine's list. This has
  // to happen before RunSpecifiedBenchmarks, which runs only what is registered by then.
  for (const auto name : shader_preset_names()) {
    benchmark::RegisterBenchmark(("BM_Preset/" + std::string(name)).c_str(), BM_Preset, std::string(name))
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(1.0);
  }
  benchmark::RegisterBenchmark("BM_LiveFrames", BM_LiveFrames)
      ->Args({30, 100})
      ->Args({15, 100})
      ->Args({30, 50})
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::Initialize(&argc, argv);
  RenderReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // A filter on the command line can leave the pass-through out. The lookup then gives 0, and the
  // ref > 0 test below drops the ratio lines instead of dividing by zero.
  const double ref = reporter.time["BM_PassThrough/min_time:1.000/real_time"];
  for (const auto name : shader_preset_names()) {
    for (const auto& [key, value] : reporter.time) {
      // The slash after the name keeps a preset from matching another whose name merely begins the
      // same way.
      if (key.rfind("BM_Preset/" + std::string(name) + "/", 0) == 0 && ref > 0) {
        std::printf("%-10s %8.1f ms/frame  %6.1f x pass-through\n", std::string(name).c_str(), value, value / ref);
      }
    }
  }
  // Finds a live run by its arguments: "/30/100/" matches
  // "BM_LiveFrames/30/100/iterations:1/real_time". A run that was filtered out gives 0.
  const auto cpu_of = [&](const char* args) {
    for (const auto& [key, value] : reporter.cpu) {
      if (key.find(args) != std::string::npos) return value;
    }
    return 0.0;
  };
  const double full = cpu_of("/30/100/"), half_rate = cpu_of("/15/100/"), half_scale = cpu_of("/30/50/");
  // Without the full run there is nothing to divide by. If only one of the other two is absent,
  // the line is still printed with 0 for it.
  if (full > 0) {
    std::printf(
        "CPU per second: 30 fps %.2f, 15 fps %.2f (%.2f of it, goal ~0.5), scale 0.5 %.2f (%.2f of it, goal ~0.25+)\n",
        full, half_rate, half_rate / full, half_scale, half_scale / full);
  }
  benchmark::Shutdown();
  return 0;
}
