// Package import throughput against `unzip -q` of the same file, and the time
// to refuse a package by its declared sizes (which must not grow with them).
// KR_BENCH_PACKAGE_MB sets the media size (default 300).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "kr/core/package/package.hpp"

namespace {

namespace fs = std::filesystem;

// Builds one package from a generated clip on first use and keeps it until exit. The import and
// the unzip reference unpack that same file into separate folders, deleted off the clock after
// each turn, so both start without earlier output. The refusal benchmark borrows just the folder
// and feeds the extractor an in-memory archive instead.
struct Fixture {
  fs::path dir;
  fs::path package;
  std::uint64_t media_bytes = 0;

  Fixture() {
    dir = fs::temp_directory_path() / ("kr-package-bench-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir);
    const char* mb = std::getenv("KR_BENCH_PACKAGE_MB");
    // The cast binds before the shift, so the shift is done in 64 bits: 300 becomes 314,572,800
    // bytes. Text that is not a number gives 0 and an empty clip.
    media_bytes = static_cast<std::uint64_t>(mb != nullptr ? std::atoi(mb) : 300) << 20;
    // Video-like content: mostly incompressible with some runs.
    std::ofstream out(dir / "clip.mp4", std::ios::binary);
    // A fixed seed gives the same clip on every run.
    std::mt19937_64 gen(7);
    // 131,072 words of 8 bytes make 1 MiB, so whole blocks add up to exactly media_bytes.
    std::vector<std::uint64_t> block(1 << 17);
    for (std::uint64_t done = 0; done < media_bytes; done += block.size() * 8) {
      for (std::size_t i = 0; i < block.size(); ++i) block[i] = (i % 16 == 0) ? 0 : gen();
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
    }
    // Flushes the buffered tail to disk before the packer reads the clip.
    out.close();
    kr::core::WallpaperItem item;
    item.title = "bench";
    item.kind = kr::core::WallpaperKind::video;
    item.path = dir / "clip.mp4";
    package = dir / "bench.krp";
    if (!kr::core::write_krp_package(item, package)) std::abort();
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_ImportPackage(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    auto item = kr::core::extract_krp_package(f.package, f.dir / "packages", f.dir / "thumbs");
    if (!item) state.SkipWithError(item.error().message.c_str());
    state.PauseTiming();
    fs::remove_all(f.dir / "packages");
    state.ResumeTiming();
  }
  // Counts unpacked media bytes, not package bytes: 3 iterations of the default clip make
  // 943,718,400.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.media_bytes));
}
BENCHMARK(BM_ImportPackage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_UnzipReference(benchmark::State& state) {
  Fixture& f = fixture();
  // With -o unzip overwrites without asking, so it can't stop at a prompt.
  const std::string cmd = "unzip -q -o " + f.package.string() + " -d " + (f.dir / "unzipped").string();
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("unzip failed");
    state.PauseTiming();
    fs::remove_all(f.dir / "unzipped");
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.media_bytes));
}
BENCHMARK(BM_UnzipReference)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// An archive whose one entry declares `declared` bytes: refused in the
// first pass, before anything is read.
class DeclaredArchive final : public kr::core::PackageArchive {
 public:
  explicit DeclaredArchive(std::uint64_t declared) : declared_(declared) {}
  std::uint64_t entry_count() const override { return 1; }
  kr::core::Result<kr::core::PackageEntryInfo> entry(std::uint64_t) override {
    return kr::core::PackageEntryInfo{"media/big.bin", declared_};
  }
  kr::core::Result<std::unique_ptr<kr::core::PackageEntryStream>> open_entry(std::uint64_t) override {
    return kr::core::fail("not read");
  }

 private:
  std::uint64_t declared_;
};

void BM_RefuseDeclaredSize(benchmark::State& state) {
  Fixture& f = fixture();
  // The argument is in MiB: 513 declares 537,919,488 bytes and 1 << 20 declares 1 TiB, with no
  // data behind either.
  DeclaredArchive archive(static_cast<std::uint64_t>(state.range(0)) << 20);
  for (auto _ : state) {
    auto item = kr::core::extract_krp_package(archive, f.dir / "refused", f.dir / "thumbs");
    // Here an error result is the expected outcome, and success fails the benchmark.
    if (item) state.SkipWithError("accepted");
  }
}
BENCHMARK(BM_RefuseDeclaredSize)->Arg(513)->Arg(2048)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
