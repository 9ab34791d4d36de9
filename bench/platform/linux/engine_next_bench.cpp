// "next" on the real engine with a 100,000-item library (a config.json of
// about 70 MB): the reply (the engine's transaction) and the reply of the
// "status" asked right after it (which waits for the mount that follows),
// against copying the same document through the file system (read, write,
// flush, rename) in the same run. Goal: the reply to "next" within 0.6 s.
// KR_NEXT_BENCH_ITEMS sets the library's size.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_env.hpp"
#include "kr/core/store/config_store.hpp"
#include "kr/core/store/data_dirs.hpp"
#include "kr/engine/control/ipc_client.hpp"
#include "kr/testing/child_program.hpp"
#include "kr/testing/wait.hpp"
#include "kr/testing/xvfb.hpp"
#include "large_library.hpp"
#include "ratio_report.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

int library_items() { return kr::bench::env_count("KR_NEXT_BENCH_ITEMS", 100000); }

struct Fixture {
  kr::bench::LargeLibraryFolder folder{"kr-next-bench", library_items()};
  fs::path run = folder.root / "run";
  kr::testing::Xvfb xvfb{"640x360x24"};
  std::unique_ptr<kr::testing::ChildProgram> engine;
  fs::path socket = run / "korvendal" / "korvendal-engine.sock";

  Fixture() {
    fs::create_directories(run);
    fs::permissions(run, fs::perms::owner_all, fs::perm_options::replace);
    folder.config.assignments = {{"*", folder.config.wallpapers.front().id, kr::core::FitMode::cover}};
    if (!kr::core::persist_config_locked(folder.config) || !xvfb.ok()) return;
    engine = std::make_unique<kr::testing::ChildProgram>(
        std::vector<std::string>{(fs::path(KR_BENCH_BIN_DIR) / "korvendal").string(), "--engine"},
        kr::testing::Env{{"DISPLAY", xvfb.display()},
                         {"XDG_RUNTIME_DIR", run.string()},
                         {"XDG_DATA_HOME", folder.root.string()},
                         {"HOME", folder.root.string()},
                         {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus"}});
    ready = kr::testing::wait_until([&] { return call("ping").has_value(); }, 120s);
  }
  kr::core::Result<kr::core::json::Value> call(std::string_view method) {
    return kr::engine::send_engine_request(method, {}, 30s, socket);
  }
  bool ready = false;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// The reply to "next" alone.
void BM_NextReply(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.ready) return state.SkipWithError("the engine did not start");
  for (auto _ : state) {
    if (!f.call("next")) return state.SkipWithError("next failed");
    state.PauseTiming();
    (void)f.call("status");  // the mount of this turn stays out of the next sample
    state.ResumeTiming();
  }
}

// "next" and the "status" right after it: the user's wait until the engine
// answers again with the new wallpaper mounted.
void BM_NextAndMount(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.ready) return state.SkipWithError("the engine did not start");
  for (auto _ : state) {
    if (!f.call("next") || !f.call("status")) return state.SkipWithError("a call failed");
  }
}

// The same document copied by the file system: read, written beside itself,
// flushed and renamed into place, as any save of it must at least do.
void BM_DocumentCopy(benchmark::State& state) {
  Fixture& f = fixture();
  const fs::path config = kr::core::config_path();
  const fs::path copy = config.parent_path() / "copy.json";
  for (auto _ : state) {
    auto bytes = kr::core::read_file_retrying(config);
    if (!bytes || !kr::core::write_file_atomic(copy, *bytes)) return state.SkipWithError("copy failed");
  }
  (void)f;
}

BENCHMARK(BM_NextReply)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_NextAndMount)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_DocumentCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  return kr::bench::run_with_ratios(
      argc, argv,
      {{"BM_NextReply/iterations:5/real_time", "BM_DocumentCopy/iterations:5/real_time",
        "(goal: BM_NextReply within 600 ms)"},
       {"BM_NextAndMount/iterations:5/real_time", "BM_DocumentCopy/iterations:5/real_time", ""}});
}
