// The config store with a 5,000-item library: a locked load, a transaction
// and a locked save, each against nlohmann::json parsing and dumping the
// same bytes (the cost of the JSON alone) in the same run.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "kr/core/store/config_store.hpp"
#include "kr/core/json/json_codec.hpp"
#include "ratio_report.hpp"

namespace {

namespace fs = std::filesystem;
using kr::core::Config;

struct Fixture {
  fs::path root;
  Config config;
  std::string bytes;

  Fixture() {
    std::string pattern = (fs::temp_directory_path() / "kr-store-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    root = pattern;
    ::setenv("XDG_DATA_HOME", root.c_str(), 1);
    config = kr::core::default_config();
    for (int i = 0; i < 5000; ++i) {
      kr::core::WallpaperItem item;
      item.id = "item-" + std::to_string(i);
      item.title = "壁纸 " + std::to_string(i);
      item.path = "/home/user/wallpapers/media/" + std::to_string(i) + ".mp4";
      item.width = 3840;
      item.height = 2160;
      item.codec = "h264";
      item.added_at = "2026-01-01T00:00:00+00:00";
      item.tags = {"nature", "4k"};
      config.wallpapers.push_back(item);
    }
    if (!kr::core::persist_config_locked(config)) std::abort();
    bytes = kr::core::json::to_json_pretty(kr::core::load_config_locked()).value();
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_LoadConfigLocked(benchmark::State& state) {
  fixture();
  for (auto _ : state) benchmark::DoNotOptimize(kr::core::load_config_locked());
}

void BM_UpdateConfigLocked(benchmark::State& state) {
  fixture();
  for (auto _ : state) {
    auto r = kr::core::update_config_locked([](Config& c) { ++c.settings.fps_limit; });
    if (!r) state.SkipWithError("transaction failed");
  }
}

void BM_PersistConfigLocked(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    if (!kr::core::persist_config_locked(f.config)) state.SkipWithError("save failed");
  }
}

void BM_NlohmannParseDump(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    const auto doc = nlohmann::json::parse(f.bytes);
    benchmark::DoNotOptimize(doc.dump(2));
  }
}

BENCHMARK(BM_LoadConfigLocked)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpdateConfigLocked)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PersistConfigLocked)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannParseDump)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return kr::bench::run_with_ratios(argc, argv,
                                    {{"BM_LoadConfigLocked", "BM_NlohmannParseDump", ""},
                                     {"BM_UpdateConfigLocked", "BM_NlohmannParseDump", ""},
                                     {"BM_PersistConfigLocked", "BM_NlohmannParseDump", ""}});
}
