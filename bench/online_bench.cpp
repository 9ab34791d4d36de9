// An authorised service request against an anonymous one on loopback HTTPS,
// in the same run: the difference is what the bearer lookup costs (two file
// reads and opening the vault). Goal: at most 1 ms more.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "kr/app/online/account.hpp"
#include "kr/app/online/http_client.hpp"
#include "kr/app/online/service_client.hpp"
#include "kr/testing/https_stand_in.hpp"
#include "kr/testing/run_program.hpp"
#include "ratio_report.hpp"

namespace {

using namespace kr::app::online;

// Sets up a loopback HTTPS server and a temporary home once per process, which the benchmarks
// share through setup(). request() stores or clears the account first and then times fetches of
// one path, so its two benchmarks differ in the stored account alone. main runs them with its own
// reporter, because it subtracts the two recorded times afterwards.
struct Setup {
  kr::testing::TempDir home;
  kr::testing::HttpsStandIn server;
  Setup() {
    // Has to come before the first sign_in, so that the account is saved and cleared under the
    // temporary home.
    setenv("XDG_DATA_HOME", (std::filesystem::path(home.path()) / "data").c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kr-bench-bus", 1);  // the vault key file
    unsetenv("KORVENDAL_SERVICE_API_URL");
    server.get("/korvendal-api/ping", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"ok":true})", "application/json");
    });
    server.start();
    trust_only_ca_file_for_tests(kr::testing::HttpsStandIn::ca_file());
    use_maker_web_base_for_tests(server.base_url());
  }
  void sign_in(bool yes) {
    if (!yes) {
      clear_stored_account();
      return;
    }
    // The expiry lies 24 * 3600 = 86400 seconds ahead, so the token stays valid for the whole run.
    StoredAccount a{"sub",
                    "name",
                    "e@example.com",
                    "USER",
                    std::string(800, 'a'),
                    std::string(64, 'r'),
                    unix_now_secs() + 24 * 3600};
    if (!save_stored_account(a)) std::abort();
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

void request(benchmark::State& state, bool signed_in) {
  // Runs before the timed loop and sets the account state anew on each call, so the benchmarks
  // work in any order or alone under a filter.
  setup().sign_in(signed_in);
  for (auto _ : state) {
    auto reply = service_get_json("/ping");
    if (!reply || reply->status != 200) state.SkipWithError("request failed");
    benchmark::DoNotOptimize(reply);
  }
}

void BM_AnonymousRequest(benchmark::State& state) { request(state, false); }
void BM_AuthorisedRequest(benchmark::State& state) { request(state, true); }

void BM_BearerLookup(benchmark::State& state) {
  setup().sign_in(true);
  for (auto _ : state) {
    auto token = get_valid_access_token();
    if (!token) state.SkipWithError("no token");
    benchmark::DoNotOptimize(token);
  }
}

BENCHMARK(BM_AnonymousRequest)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_AuthorisedRequest)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_BearerLookup)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  kr::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // UseRealTime appends "/real_time" to the benchmark's name; these keys must change along with
  // the registrations above.
  const double anonymous = reporter.time["BM_AnonymousRequest/real_time"];
  const double authorised = reporter.time["BM_AuthorisedRequest/real_time"];
  if (anonymous > 0 && authorised > 0) {
    std::printf("BM_AuthorisedRequest - BM_AnonymousRequest = %.0f us (goal <= 1000 us)\n", authorised - anonymous);
  }
  benchmark::Shutdown();
  return 0;
}
