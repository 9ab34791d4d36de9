// The config store with a 5,000-item library: a locked load, a transaction
// and a locked save, each against nlohmann::json parsing and dumping the
// same bytes (the cost of the JSON alone) in the same run.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "kr/core/json/json_codec.hpp"
#include "kr/core/store/config_store.hpp"
#include "large_library.hpp"
#include "ratio_report.hpp"

namespace {

using kr::core::Config;

// Saves the library once and keeps the pretty-printed text of what a load gives back, so the JSON
// baseline works on the stored content after a round trip. `folder` is declared first because
// `config` refers into it.
struct Fixture {
  kr::bench::LargeLibraryFolder folder{"kr-store-bench"};
  Config& config = folder.config;
  std::string bytes;

  Fixture() {
    // Without a stored file the load and transaction figures would mean nothing, so the run ends
    // here.
    if (!kr::core::persist_config_locked(config)) std::abort();
    bytes = kr::core::json::to_json_pretty(kr::core::load_config_locked()).value();
  }
};

Fixture& fixture() {
  // Built on the first call, which the benchmarks make before their timed loop.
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
    // Changing a field gives each transaction something new to store; the value grows by one per
    // iteration.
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

// One figure covers both the parse and the dump, so a load or a save is measured against the two
// together.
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

// Each row sets one store benchmark against the same JSON baseline.
int main(int argc, char** argv) {
  return kr::bench::run_with_ratios(argc, argv,
                                    {{"BM_LoadConfigLocked", "BM_NlohmannParseDump", ""},
                                     {"BM_UpdateConfigLocked", "BM_NlohmannParseDump", ""},
                                     {"BM_PersistConfigLocked", "BM_NlohmannParseDump", ""}});
}
