// Milliseconds per 1920x1080 frame of the scene shader for each particle
// kind (120 particles, the landscape behind them) on this machine's
// renderer, next to a pass-through shader drawn the same way; then the
// widget overlay per frame when nothing changed (no text render, no upload)
// and with a text render in every frame.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "headless_render.hpp"
#include "kr/engine/scene/scene.hpp"
#include "ratio_report.hpp"

namespace {

using namespace kr::engine;
using kr::core::ParticleKind;

constexpr std::uint32_t kW = 1920, kH = 1080;

platform::RenderDevice& device() { return kr::bench::headless_device(); }

// The one offscreen target of all benchmarks here, made on first use and kept until the program
// ends. There is no benchmark state to report to at this point, so a failure aborts the program.
platform::SwapChain& chain() {
  static auto c = [] {
    auto made = device().create_offscreen_chain(kW, kH);
    if (!made) std::abort();
    return std::move(*made);
  }();
  return *c;
}

// Draws with the caller's renderer and advances its clock by a fixed 16 ms per frame. The bass
// level stays at 0.4, so the sound input is the same for every kind.
void draw_frames(benchmark::State& st, ShaderSceneRenderer& r) {
  FrameValues frame;
  frame.spectrum.bass = 0.4f;
  for (auto _ : st) {
    r.clock += 0.016f;
    write_uniforms(r, frame, kW, kH);
    draw_shader_scene(device(), r, chain());
    (void)chain().present();  // waits for the rasteriser
  }
}

// The default scene with only the particle kind varying between runs. Clearing the widgets keeps
// their cost out of the shader figures.
kr::core::SceneConfig scene_of(ParticleKind kind) {
  auto s = kr::core::default_scene_config();
  s.particles.kind = kind;
  s.particles.count = 120;
  s.widgets = {};
  return s;
}

void BM_ScenePassThrough(benchmark::State& st) {
  auto r = create_scene_renderer(device(), scene_of(ParticleKind::none), {}, WidgetSources{});
  auto pass = create_fullscreen_pipeline(device(), std::string(shader_prelude()) +
                                                       "\nfloat4 main(float4 pos : SV_POSITION, float2 uv : TEXCOORD0)"
                                                       " : SV_TARGET { return float4(uv, u_color_a.b, 1); }");
  if (!r || !pass) return st.SkipWithError("cannot build the pipeline");
  // Only the pipeline is swapped. The renderer is still a scene renderer, so the reference goes
  // through the same uniform write and draw call as BM_Scene and differs in the shader.
  r->pipeline = std::move(*pass);
  draw_frames(st, *r);
}
BENCHMARK(BM_ScenePassThrough)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

void BM_Scene(benchmark::State& st) {
  auto r = create_scene_renderer(device(), scene_of(static_cast<ParticleKind>(st.range(0))), {}, WidgetSources{});
  if (!r) return st.SkipWithError("cannot build the scene");
  draw_frames(st, *r);
}
// DenseRange includes both ends, so this makes seven runs, one for each ParticleKind value from 0
// to 6. The loop in main uses the same bounds and must change with them.
BENCHMARK(BM_Scene)->DenseRange(0, 6)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

// The overlay with the clock, date, greeting, stats and bars on the real
// text engine; `rerender` changes the minute before every frame.
void widget_frames(benchmark::State& st, bool rerender) {
  // The sources below capture `now` and `mono` by reference, so changing these locals is what
  // moves the overlay's time. Both are declared before the overlay and so outlive it.
  LocalDateTime now{2026, 12, 26, 6, 21, 30, 0};
  auto mono = std::chrono::steady_clock::now();
  WidgetSources sources = default_widget_sources();
  sources.local_now = [&] { return now; };
  sources.monotonic = [&] { return mono; };
  // A constant load keeps the stats text the same from frame to frame.
  sources.system_load = [] { return SystemLoad{23, 61}; };
  auto overlay = create_widget_overlay(device(), sources);
  if (!overlay) return st.SkipWithError("no overlay");
  kr::core::WidgetConfig config;
  config.show_clock = config.show_date = config.show_system_stats = config.show_spectrum = true;
  config.greeting = "晚上好";
  const std::array<float, 16> quiet{};
  // One draw before the timing starts takes the first text render and upload. The counters are
  // copied after it, so the figures cover the loop alone.
  draw_widget_overlay(*overlay, config, device(), chain(), quiet);
  const auto before = overlay->counters;
  for (auto _ : st) {
    // The minute wraps from 59 to 0 and the hour stays put; the first timed frame shows 31 instead
    // of 30.
    if (rerender) now.minute = (now.minute + 1) % 60;
    mono += std::chrono::milliseconds(16);
    draw_widget_overlay(*overlay, config, device(), chain(), quiet);
    (void)chain().present();
  }
  const double frames = static_cast<double>(st.iterations());
  // Averages over the timed frames: 0 means that no frame of the loop rendered text.
  st.counters["renders_per_frame"] = (overlay->counters.text_renders - before.text_renders) / frames;
  st.counters["uploads_per_frame"] = (overlay->counters.uploads - before.uploads) / frames;
}
void BM_WidgetsUnchanged(benchmark::State& st) { widget_frames(st, false); }
void BM_WidgetsRerender(benchmark::State& st) { widget_frames(st, true); }
BENCHMARK(BM_WidgetsUnchanged)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_WidgetsRerender)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  kr::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // This name and the one built in the loop must match the MinTime and UseRealTime settings above,
  // since both appear in the reported name.
  const double ref = reporter.time["BM_ScenePassThrough/min_time:1.000/real_time"];
  for (int k = 0; k <= 6; ++k) {
    const double t = reporter.time["BM_Scene/" + std::to_string(k) + "/min_time:1.000/real_time"];
    // A kind or reference that a filter left out reads as 0 and prints no line.
    if (ref > 0 && t > 0) {
      std::printf("%-10s %8.1f ms/frame  %6.1f x pass-through\n",
                  std::string(particle_kind_name(static_cast<ParticleKind>(k))).c_str(), t, t / ref);
    }
  }
  benchmark::Shutdown();
  return 0;
}
