// Moving a library to another storage folder against the shell's tools on
// the same tree in the same run: on one file system (renames, against `mv`)
// and to another (copies, against `cp -r` then `rm -r`). The config store's
// locks are held for the whole of each move.
// KR_BENCH_MIGRATION_FILES (default 2000) files of 1 MiB each;
// KR_BENCH_MIGRATION_OTHER_FS names a folder on another file system
// (default /dev/shm).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "kr/app/library/storage_migration.hpp"
#include "kr/core/store/config_store.hpp"
#include "kr/testing/run_program.hpp"
#include "ratio_report.hpp"

namespace {

namespace fs = std::filesystem;

std::string env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? v : fallback;
}

struct Fixture {
  fs::path here;   // two folders on the temporary file system
  fs::path there;  // one on the other
  std::size_t files = static_cast<std::size_t>(std::atoi(env_or("KR_BENCH_MIGRATION_FILES", "2000").c_str()));

  Fixture() {
    const std::string tag = "kr-migration-bench-" + std::to_string(std::random_device{}());
    here = fs::temp_directory_path() / tag;
    there = fs::path(env_or("KR_BENCH_MIGRATION_OTHER_FS", "/dev/shm")) / tag;
    fs::create_directories(here);
    fs::create_directories(there);
    setenv("XDG_DATA_HOME", (here / "data").c_str(), 1);
    std::vector<char> block(1 << 20);
    std::mt19937 gen(11);
    for (char& c : block) c = static_cast<char>(gen());
    for (std::size_t i = 0; i < files; ++i) {
      const fs::path p = here / "a" / "media" / std::to_string(i % 20) / (std::to_string(i) + ".mp4");
      fs::create_directories(p.parent_path());
      std::ofstream(p, std::ios::binary).write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(here, ec);
    fs::remove_all(there, ec);
  }
  // Points the library at `from` (untimed).
  void library_in(const fs::path& from) const {
    kr::core::Config c;
    c.settings.wallpaper_dir = from.string();
    if (!kr::core::persist_config_locked(c)) std::abort();
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void migrate_between(benchmark::State& state, const fs::path& a, const fs::path& b) {
  bool forward = true;
  for (auto _ : state) {
    state.PauseTiming();
    fixture().library_in(forward ? a : b);
    state.ResumeTiming();
    auto moved = kr::app::set_wallpaper_dir((forward ? b : a).string(), true);
    if (!moved || moved->migrated_files != fixture().files) state.SkipWithError("migration failed");
    forward = !forward;
  }
}

void shell_between(benchmark::State& state, const fs::path& a, const fs::path& b, bool copy) {
  bool forward = true;
  for (auto _ : state) {
    const fs::path from = (forward ? a : b) / "media", to = (forward ? b : a) / "media";
    state.PauseTiming();
    std::error_code ec;
    fs::remove_all(to, ec);
    state.ResumeTiming();
    if (copy) {
      (void)kr::testing::run_program({"cp", "-r", from.string(), to.string()});
      (void)kr::testing::run_program({"rm", "-r", from.string()});
    } else {
      (void)kr::testing::run_program({"mv", from.string(), to.string()});
    }
    forward = !forward;
  }
}

void BM_MigrateSameFileSystem(benchmark::State& s) { migrate_between(s, fixture().here / "a", fixture().here / "b"); }
void BM_MvSameFileSystem(benchmark::State& s) { shell_between(s, fixture().here / "a", fixture().here / "b", false); }
void BM_MigrateOtherFileSystem(benchmark::State& s) { migrate_between(s, fixture().here / "a", fixture().there); }
void BM_CpRmOtherFileSystem(benchmark::State& s) { shell_between(s, fixture().here / "a", fixture().there, true); }

// Even iteration counts bring the tree back to where it started.
BENCHMARK(BM_MigrateSameFileSystem)->Iterations(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MvSameFileSystem)->Iterations(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MigrateOtherFileSystem)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CpRmOtherFileSystem)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return kr::bench::run_with_ratios(
      argc, argv,
      {{"BM_MigrateSameFileSystem/iterations:4/real_time", "BM_MvSameFileSystem/iterations:4/real_time",
        "(goal <= 1.2; the store's locks are held for the whole move)"},
       {"BM_MigrateOtherFileSystem/iterations:2/real_time", "BM_CpRmOtherFileSystem/iterations:2/real_time",
        "(goal <= 1.2; the store's locks are held for the whole move)"}});
}
