// Installer download with verification: download_and_verify_update of a
// 200 MiB file over loopback HTTPS (signed manifest checked, body streamed
// to the private folder through SHA-256, renamed into place), against
// `curl -o` of the same address followed by `sha256sum` of the file, in the
// same run. Goal: within 1.1x of the reference.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "kr/app/online/updater.hpp"
#include "kr/core/update/sha256.hpp"
#include "kr/testing/https_stand_in.hpp"
#include "kr/testing/release_signer.hpp"
#include "kr/testing/run_program.hpp"
#include "ratio_report.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kr::app::online;

// Sets up one in-process HTTPS site with generated installer bytes and a signed manifest, then
// times two ways of fetching and checking them. Both benchmarks share the Site that site() builds
// on first use, before their timed loops, so filling, hashing and server start stay out of the
// figures. A failed fetch or check throws instead of counting as a fast run. main then divides the
// two real times.
constexpr std::size_t installer_size = 200u << 20;
constexpr const char* installer_name = "Korvendal-1.2.0-x64-setup.exe";

struct Site {
  std::string installer;
  std::string digest;
  kr::testing::ReleaseSigner signer;
  kr::testing::HttpsStandIn server;
  kr::testing::TempDir temp;
  std::string url;
  std::string envelope;

  Site() {
    installer.resize(installer_size);
    std::uint64_t x = 0x9E3779B97F4A7C15u;
    // The fixed non-zero seed gives the same bytes in each run; from zero, these shifts and xors
    // would yield nothing but zeros. Storing eight bytes per step stays in bounds because 200 MiB
    // is a multiple of 8.
    for (std::size_t i = 0; i < installer.size(); i += 8) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      for (std::size_t k = 0; k < 8; ++k) installer[i + k] = static_cast<char>(x >> (8 * k));
    }
    digest = kr::core::sha256_hex(installer);
    server.get("/downloads/korvendal/.*", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(installer.size(), "application/octet-stream",
                               [this](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 // Hands over at most 1 MiB per call, and the library asks again
                                 // from the new offset, so 200 MiB takes 200 calls. The captured
                                 // this means the Site must not move while the server runs.
                                 return sink.write(installer.data() + offset, std::min<std::size_t>(length, 1u << 20));
                               });
    });
    server.start();
    trust_only_ca_file_for_tests(kr::testing::HttpsStandIn::ca_file());
    url = server.url(std::string("/downloads/korvendal/") + installer_name);
    envelope = signer.envelope(R"({"v":1,"version":"1.2.0","publishedAt":"","assets":[{"name":")" +
                               std::string(installer_name) + R"(","size":1,"sha256":")" + digest + R"("}]})");
  }

  UpdateSetup setup() const {
    UpdateSetup s;
    s.sites.download_host = "127.0.0.1:" + std::to_string(server.port());
    s.sites.mirror_host = s.sites.download_host;
    // The key is captured by value, so the callback does not refer back to the Site.
    s.verifying_key = [key = signer.public_key()] { return std::optional<kr::core::Ed25519PublicKey>(key); };
    s.temp_folder = temp.path();
    return s;
  }
};

Site& site() {
  static Site s;
  return s;
}

void BM_DownloadAndVerifyUpdate(benchmark::State& state) {
  Site& s = site();
  const UpdateSetup setup = s.setup();
  DownloadRequest request{s.url, s.digest, installer_name, s.envelope, false};
  for (auto _ : state) {
    auto got = download_and_verify_update(request, {}, setup);
    if (!got) throw std::runtime_error(got.error().message);
    benchmark::DoNotOptimize(got->sha256);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * installer_size));
}

void BM_CurlThenSha256sum(benchmark::State& state) {
  Site& s = site();
  const std::string out = (fs::path(s.temp.path()) / "curl-download.exe").string();
  for (auto _ : state) {
    const auto fetched = kr::testing::run_program({"curl", "--silent", "--show-error", "--fail", "--cacert",
                                                   kr::testing::HttpsStandIn::ca_file(), "-o", out, s.url});
    if (fetched.exit_code != 0) throw std::runtime_error("curl: " + fetched.err);
    const auto summed = kr::testing::run_program({"sha256sum", out});
    // sha256sum prints the digest before the file name, so only the start of its output is
    // compared.
    if (summed.exit_code != 0 || !summed.out.starts_with(s.digest))
      throw std::runtime_error("sha256sum: " + summed.err);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * installer_size));
}

// Real time is needed because curl and sha256sum run as child processes, whose work this thread's
// CPU time would miss.
BENCHMARK(BM_CurlThenSha256sum)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_DownloadAndVerifyUpdate)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  // The names must carry the iteration and real-time suffixes: an unknown name reads as time 0 and
  // its ratio is not printed. 1,050 ms against 1,000 ms prints 1.05.
  return kr::bench::run_with_ratios(argc, argv,
                                    {{"BM_DownloadAndVerifyUpdate/iterations:5/real_time",
                                      "BM_CurlThenSha256sum/iterations:5/real_time", "(goal <= 1.1)"}});
}
