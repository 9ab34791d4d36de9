// Image wallpapers. (1) Decode and scale a 6000x4000 JPEG and a 4000x3000
// PNG to a 3840x2160 cover canvas: the engine's path next to ImageMagick's
// `convert -resize 3840x2160^ -gravity center -extent 3840x2160` of the same
// file (goal: at most 0.5 of its time), and the peak memory of one decode in
// a fresh process (goal: at most two canvases and the scaled buffer above the
// process's own baseline). (2) The framing and colour passes on a 3840x2160
// canvas in ns per pixel, and the peak memory of both on 7680x4320.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "kr/engine/image/image.hpp"
#include "kr/testing/run_program.hpp"
#include "ratio_report.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kr::engine;

constexpr std::uint32_t kW = 3840, kH = 2160;
constexpr double kMiB = 1024.0 * 1024.0;

const fs::path& fixture_dir() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("kr-image-bench-" + std::to_string(getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

// A detailed test picture written by ffmpeg once per run.
fs::path fixture(const std::string& name, const std::string& size, const std::string& pix_fmt) {
  const fs::path file = fixture_dir() / name;
  if (!fs::exists(file)) {
    kr::testing::run_program({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                              "testsrc2=size=" + size + ":rate=1", "-frames:v", "1", "-pix_fmt", pix_fmt,
                              file.string()});
  }
  return file;
}
fs::path jpeg() { return fixture("photo.jpg", "6000x4000", "yuvj420p"); }
fs::path png() { return fixture("photo.png", "4000x3000", "rgb24"); }

ImagePlacementInput cover() { return {kW, kH, 0, 0, kW, kH, kr::core::FitMode::cover, kr::core::LayoutMode::clone}; }

void engine_decode(benchmark::State& state, const fs::path& file) {
  for (auto _ : state) {
    auto canvas = decode_image_canvas(file, kW, kH, cover(), {});
    if (!canvas) {
      state.SkipWithError(canvas.error().message.c_str());
      return;
    }
    benchmark::DoNotOptimize(canvas->pixels.data());
  }
}

std::vector<std::string> convert_args(const fs::path& file) {
  // The raw pixels go nowhere: no encoder on the reference's side either.
  return {"/usr/bin/convert", file.string(), "-resize",   "3840x2160^",    "-gravity",
          "center",           "-extent",     "3840x2160", "rgba:/dev/null"};
}

void convert_resize(benchmark::State& state, const fs::path& file) {
  for (auto _ : state) {
    const auto r = kr::testing::run_program(convert_args(file));
    if (r.exit_code != 0) {
      state.SkipWithError(("convert failed: " + r.err).c_str());
      return;
    }
  }
}

void BM_EngineDecodeScale_Jpeg(benchmark::State& s) { engine_decode(s, jpeg()); }
void BM_ConvertResize_Jpeg(benchmark::State& s) { convert_resize(s, jpeg()); }
void BM_EngineDecodeScale_Png(benchmark::State& s) { engine_decode(s, png()); }
void BM_ConvertResize_Png(benchmark::State& s) { convert_resize(s, png()); }
BENCHMARK(BM_EngineDecodeScale_Jpeg)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_ConvertResize_Jpeg)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_EngineDecodeScale_Png)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_ConvertResize_Png)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

// Peak resident memory (MiB) of one job run in a fresh copy of this program,
// which prints it. (A forked child's own counter would include the memory
// of the process it was forked from.)
double child_peak_mib(const std::vector<std::string>& job) {
  std::vector<std::string> args = {fs::read_symlink("/proc/self/exe").string(), "--child"};
  args.insert(args.end(), job.begin(), job.end());
  const auto r = kr::testing::run_program(args);
  return r.exit_code == 0 ? std::atof(r.out.c_str()) / 1024.0 : 0.0;
}

void BM_DecodePeakMemory(benchmark::State& state, const fs::path& file) {
  const double canvas = static_cast<double>(kW) * kH * 4 / kMiB;
  for (auto _ : state) {
    const double baseline = child_peak_mib({"baseline", file.string()});
    const double peak = child_peak_mib({"decode", file.string()});
    const double reference = child_peak_mib({"convert", file.string()});
    state.counters["peak_mib"] = peak;
    state.counters["above_baseline_mib"] = peak - baseline;
    state.counters["budget_mib"] = 3 * canvas;  // two canvases + the scaled buffer
    state.counters["convert_peak_mib"] = reference;
  }
}
void BM_DecodePeakMemory_Jpeg(benchmark::State& s) { BM_DecodePeakMemory(s, jpeg()); }
void BM_DecodePeakMemory_Png(benchmark::State& s) { BM_DecodePeakMemory(s, png()); }
BENCHMARK(BM_DecodePeakMemory_Jpeg)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodePeakMemory_Png)->Iterations(1)->Unit(benchmark::kMillisecond);

kr::core::WallpaperAdjustments framed_and_graded() {
  kr::core::WallpaperAdjustments a;
  a.zoom = 1.3f;
  a.offset_x = 0.05f;
  a.flip_h = true;
  a.brightness = 1.1f;
  a.contrast = 1.2f;
  a.saturation = 1.3f;
  a.hue_shift = 25.0f;
  a.vignette = 0.4f;
  return a;
}

std::vector<std::uint8_t> test_canvas(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> c(static_cast<std::size_t>(w) * h * 4);
  for (std::size_t i = 0; i < c.size(); ++i) c[i] = static_cast<std::uint8_t>(i * 2654435761u >> 24);
  return c;
}

void BM_TransformPixels(benchmark::State& state) {
  const auto canvas = test_canvas(kW, kH);
  const auto a = framed_and_graded();
  for (auto _ : state) benchmark::DoNotOptimize(transform_image_pixels(canvas, kW, kH, a).data());
  state.counters["ns_per_pixel"] = benchmark::Counter(static_cast<double>(state.iterations()) * kW * kH,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
void BM_GradePixels(benchmark::State& state) {
  auto canvas = test_canvas(kW, kH);
  const auto a = framed_and_graded();
  for (auto _ : state) {
    grade_image_pixels(canvas, kW, kH, a);
    benchmark::DoNotOptimize(canvas.data());
  }
  state.counters["ns_per_pixel"] = benchmark::Counter(static_cast<double>(state.iterations()) * kW * kH,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_TransformPixels)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GradePixels)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Passes8kPeakMemory(benchmark::State& state) {
  for (auto _ : state) {
    const double baseline = child_peak_mib({"baseline", ""});
    const double peak = child_peak_mib({"passes8k", ""});
    state.counters["above_baseline_mib"] = peak - baseline;
    state.counters["two_canvases_mib"] = 2 * 7680.0 * 4320 * 4 / kMiB;
  }
}
BENCHMARK(BM_Passes8kPeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

// This process's peak resident memory in KiB.
long own_peak_kib() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return 0;
  char line[256];
  long kib = 0;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, "VmHWM:", 6) == 0) kib = std::atol(line + 6);
  }
  std::fclose(f);
  return kib;
}

// Runs convert from this small process; its peak is convert's own.
long convert_peak_kib(const std::string& file) {
  const pid_t pid = fork();
  if (pid == 0) {
    auto args = convert_args(file);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 0;
  return usage.ru_maxrss;
}

// One measured job in a fresh process; prints its peak memory in KiB.
int run_child(const std::string& job, const std::string& file) {
  long kib = 0;
  if (job == "convert") {
    kib = convert_peak_kib(file);
  } else if (job == "decode") {
    if (!decode_image_canvas(file, kW, kH, cover(), {})) return 1;
    kib = own_peak_kib();
  } else if (job == "passes8k") {
    auto canvas = test_canvas(7680, 4320);
    const auto a = framed_and_graded();
    canvas = transform_image_pixels(canvas, 7680, 4320, a);
    grade_image_pixels(canvas, 7680, 4320, a);
    kib = own_peak_kib();
  } else {
    // The baseline: the libraries loaded and started, the file's header read.
    if (auto started = start_image_library(); !started) return 1;
    if (!file.empty()) (void)create_wic_decoder(file);
    kib = own_peak_kib();
  }
  std::printf("%ld\n", kib);
  return kib > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--child") == 0) return run_child(argv[2], argv[3]);
  const int rc = kr::bench::run_with_ratios(argc, argv,
                                            {{"BM_EngineDecodeScale_Jpeg/min_time:2.000/real_time",
                                              "BM_ConvertResize_Jpeg/min_time:2.000/real_time", "(goal <= 0.5)"},
                                             {"BM_EngineDecodeScale_Png/min_time:2.000/real_time",
                                              "BM_ConvertResize_Png/min_time:2.000/real_time", "(goal <= 0.5)"}});
  std::error_code ec;
  fs::remove_all(fixture_dir(), ec);
  return rc;
}
