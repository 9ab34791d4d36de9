// The library's bulk operations on generated files:
// - importing clips (files per second), and the probe with its thumbnail per
//   file against `ffprobe` plus `ffmpeg -frames:v 1` of the same file in the
//   same run (goal: at most 0.5 of it, in-process, no program start);
// - the storage report over a storage folder of 20,000 files;
// - the health check of 1,000 entries of 100 MB files (sparse, so the disk
//   holds none of it): reads per file, and MB/s of sampled bytes against
//   `cat` of as many bytes.
// KR_BENCH_CLIPS (default 200) and KR_BENCH_HEALTH_FILES (default 1000) set the counts.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "kr/app/library/library_health.hpp"
#include "kr/app/library/media_import.hpp"
#include "kr/app/library/storage_info.hpp"
#include "kr/core/store/config_store.hpp"
#include "kr/engine/image/thumbnail.hpp"
#include "kr/testing/run_program.hpp"
#include "ratio_report.hpp"

namespace {

namespace fs = std::filesystem;

// An unset variable, text that is not a number, zero and negative values all give the fallback.
std::size_t env_count(const char* name, std::size_t fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && std::atoi(v) > 0 ? static_cast<std::size_t>(std::atoi(v)) : fallback;
}

// Stops the whole run on failure, so that a program that is missing or fails at once cannot pass
// for a fast one.
void run_or_die(const std::vector<std::string>& argv) {
  const auto r = kr::testing::run_program(argv);
  if (r.exit_code != 0) {
    std::fprintf(stderr, "%s failed: %s\n", argv[0].c_str(), r.err.c_str());
    std::abort();
  }
}

struct Clips {
  kr::testing::TempDir dir;
  std::vector<fs::path> files;

  Clips() {
    // A few distinct 1280x720 H.264 clips, each under many names: the
    // import's duplicate test is by path, so every name is a new entry.
    const std::size_t count = env_count("KR_BENCH_CLIPS", 200);
    // The four sources differ in hue, by 0, 60, 120 and 180 degrees. Only these are encoded; the
    // rest are file copies, which keeps the setup short.
    std::vector<fs::path> sources;
    for (int i = 0; i < 4; ++i) {
      const fs::path out = fs::path(dir.path()) / ("source" + std::to_string(i) + ".mp4");
      run_or_die({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                  "testsrc2=size=1280x720:rate=30:duration=3,hue=h=" + std::to_string(i * 60), "-c:v", "libx264",
                  "-preset", "veryfast", "-pix_fmt", "yuv420p", out.string()});
      sources.push_back(out);
    }
    fs::create_directories(fs::path(dir.path()) / "clips");
    for (std::size_t i = 0; i < count; ++i) {
      const fs::path to = fs::path(dir.path()) / "clips" / ("clip" + std::to_string(i) + ".mp4");
      // The sources are used in turn: clip5 is a copy of source1, as 5 % 4 is 1.
      fs::copy_file(sources[i % sources.size()], to);
      files.push_back(to);
    }
  }
};

// Built on the first call and shared by the benchmarks that need clips. They call it before their
// timing loops, so the encoding is not measured.
Clips& clips() {
  static Clips c;
  return c;
}

// Each iteration imports the whole list into a fresh home. With a home used twice, the duplicate
// test by path would find the clips already there, and the count check below would fail.
void BM_ImportClips(benchmark::State& state) {
  Clips& c = clips();
  std::vector<std::string> paths;
  for (const fs::path& p : c.files) paths.push_back(p.string());
  for (auto _ : state) {
    state.PauseTiming();
    kr::testing::TempDir home;
    // Set before the config is saved, so that saving and importing both work in the temporary home
    // instead of the user's own data folder.
    setenv("XDG_DATA_HOME", (fs::path(home.path()) / "data").c_str(), 1);
    kr::core::Config config;
    config.settings.wallpaper_dir = (fs::path(home.path()) / "storage").string();
    config.settings.copy_on_import = false;
    if (!kr::core::persist_config_locked(config)) std::abort();
    state.ResumeTiming();
    auto report = kr::app::import_files(paths);
    if (!report || report->added.size() != paths.size()) state.SkipWithError("not every clip was imported");
    state.PauseTiming();
    unsetenv("XDG_DATA_HOME");
    state.ResumeTiming();
  }
  // The rate divides the files of all iterations by the elapsed time: 200 clips in 4 seconds would
  // show as 50 files/s.
  state.counters["files/s"] =
      benchmark::Counter(static_cast<double>(paths.size() * state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ImportClips)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Goes through the clips in order and starts again at the first when they run out. Every thumbnail
// goes to the same path, so the output folder does not grow.
void BM_ProbeAndThumbnail(benchmark::State& state) {
  Clips& c = clips();
  kr::testing::TempDir out;
  std::size_t i = 0;
  for (auto _ : state) {
    const fs::path& clip = c.files[i++ % c.files.size()];
    auto probe = kr::engine::make_thumbnail_png({clip, fs::path(out.path()) / "t.png", kr::core::WallpaperKind::video});
    if (!probe || !probe->thumbnail) state.SkipWithError("no probe or no thumbnail");
  }
}
BENCHMARK(BM_ProbeAndThumbnail)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference for BM_ProbeAndThumbnail. It takes the same clips in the same order, and its time
// includes starting two programs per clip.
void BM_FfprobeAndFfmpegFrame(benchmark::State& state) {
  Clips& c = clips();
  kr::testing::TempDir out;
  const std::string png = (fs::path(out.path()) / "t.png").string();
  std::size_t i = 0;
  for (auto _ : state) {
    const std::string clip = c.files[i++ % c.files.size()].string();
    run_or_die({"ffprobe", "-v", "error", "-show_format", "-show_streams", clip});
    // The frame is scaled to fit inside 480x270 with its shape kept; a 1280x720 clip fills that
    // box exactly, at a factor of 0.375.
    run_or_die({"ffmpeg", "-v", "error", "-y", "-i", clip, "-frames:v", "1", "-vf",
                "scale=480:270:force_original_aspect_ratio=decrease", png});
  }
}
BENCHMARK(BM_FfprobeAndFfmpegFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// The tree is 20 folders of 1,000 files, built before the timing loop. The files hold one byte
// each, so the time goes into walking the tree and not into file contents.
void BM_StorageInfo20000Files(benchmark::State& state) {
  kr::testing::TempDir home;
  setenv("XDG_DATA_HOME", (fs::path(home.path()) / "data").c_str(), 1);
  const fs::path storage = fs::path(home.path()) / "storage";
  for (int folder = 0; folder < 20; ++folder) {
    const fs::path sub = storage / "media" / ("f" + std::to_string(folder));
    fs::create_directories(sub);
    for (int file = 0; file < 1000; ++file) std::ofstream(sub / ("m" + std::to_string(file) + ".bin")) << "x";
  }
  kr::core::Config config;
  config.settings.wallpaper_dir = storage.string();
  if (!kr::core::persist_config_locked(config)) std::abort();
  (void)kr::app::get_wallpaper_storage_info();  // writes the built-in packages once
  std::uint64_t files = 0;
  for (auto _ : state) files = kr::app::get_wallpaper_storage_info().file_count;
  state.counters["files"] = static_cast<double>(files);
  // The home is removed when this function ends, so later benchmarks must not inherit a variable
  // that points into it.
  unsetenv("XDG_DATA_HOME");
}
BENCHMARK(BM_StorageInfo20000Files)->Unit(benchmark::kMillisecond)->UseRealTime();

struct HealthFiles {
  kr::testing::TempDir dir;
  std::vector<kr::core::WallpaperItem> library;
  fs::path sampled_bytes;  // as many bytes as the check samples, for cat
  std::uint64_t sampled = 0;

  HealthFiles() {
    const std::size_t count = env_count("KR_BENCH_HEALTH_FILES", 1000);
    const std::uint64_t size = 100ull << 20;
    // The fixed seed gives the same file heads on each run.
    std::mt19937_64 gen(11);
    for (std::size_t i = 0; i < count; ++i) {
      const fs::path p = fs::path(dir.path()) / ("v" + std::to_string(i) + ".mp4");
      {
        // The inner scope closes the stream, so the eight bytes are written out before the file is
        // extended.
        std::ofstream out(p, std::ios::binary);
        const std::uint64_t head = gen();
        out.write(reinterpret_cast<const char*>(&head), sizeof head);  // every file its own key
      }
      // Growing the file past its written bytes leaves a hole that reads as zeros, so only the
      // head tells the files apart.
      fs::resize_file(p, size);
      kr::core::WallpaperItem w;
      w.id = "v" + std::to_string(i);
      w.path = p;
      w.kind = kr::core::WallpaperKind::video;
      library.push_back(w);
      // Uses the check's own offsets and sample size, so the total follows if either changes.
      sampled += kr::app::health_sample_offsets(size).size() * kr::app::kHealthSampleBytes;
    }
    sampled_bytes = fs::path(dir.path()) / "sampled.bin";
    { std::ofstream(sampled_bytes, std::ios::binary) << 'x'; }
    // This file is sparse too, so cat reads mostly holes, just as the check does.
    fs::resize_file(sampled_bytes, sampled);
  }
};

HealthFiles& health_files() {
  static HealthFiles h;
  return h;
}

// The throughput is based on the total computed in HealthFiles, while the two per-file counters
// come from what the check itself reports in reads.
void BM_HealthCheck(benchmark::State& state) {
  HealthFiles& h = health_files();
  kr::app::SampleReads reads;
  for (auto _ : state) {
    // Cleared on each pass, so the per-file counters describe one pass however many iterations
    // run. The byte total further down is multiplied by the iterations instead, because the
    // library divides it by the time of them all.
    reads = {};
    auto report = kr::app::check_library_health(h.library, &reads);
    if (report.checked != h.library.size()) state.SkipWithError("not every entry was checked");
  }
  state.counters["reads/file"] = static_cast<double>(reads.calls) / h.library.size();
  state.counters["KiB read/file"] = static_cast<double>(reads.bytes) / 1024 / h.library.size();
  state.SetBytesProcessed(static_cast<std::int64_t>(h.sampled * state.iterations()));
}
BENCHMARK(BM_HealthCheck)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CatSampledBytes(benchmark::State& state) {
  HealthFiles& h = health_files();
  // The path is passed as $0, outside the script text, so the shell does not parse it. Starting sh
  // and cat is part of the measured time.
  for (auto _ : state) run_or_die({"sh", "-c", "cat \"$0\" > /dev/null", h.sampled_bytes.string()});
  state.SetBytesProcessed(static_cast<std::int64_t>(h.sampled * state.iterations()));
}
BENCHMARK(BM_CatSampledBytes)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// The names must match the library's full benchmark names, where UseRealTime adds "/real_time".
// Adding MinTime or Iterations to one of these registrations changes its name, and the string here
// has to change with it.
int main(int argc, char** argv) {
  return kr::bench::run_with_ratios(
      argc, argv,
      {{"BM_ProbeAndThumbnail/real_time", "BM_FfprobeAndFfmpegFrame/real_time", "(goal <= 0.5)"},
       {"BM_HealthCheck/real_time", "BM_CatSampledBytes/real_time", "(time for the same bytes)"}});
}
