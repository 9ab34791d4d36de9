// LAN share download throughput over loopback against `python3 -m http.server`
// serving the same file in the same run (goal: at least its throughput, so a
// time ratio of at most 1.0), and the accept loop's idle wake-ups while no
// phone connects (one per 80 ms wait).
// KR_BENCH_LAN_PUSH_MB sets the file size (default 500).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "kr/app/online/lan_push.hpp"
#include "kr/core/platform/net.hpp"
#include "kr/testing/run_program.hpp"
#include "ratio_report.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kToken = "00112233aa";

// A file of random bytes (nothing to gain from compression or holes) in a
// folder of its own, made once and removed at exit.
struct Fixture {
  kr::testing::TempDir tmp;
  fs::path dir{tmp.path()};
  fs::path file{dir / "clip.mp4"};
  std::uint64_t bytes = 0;

  Fixture() {
    const char* mb = std::getenv("KR_BENCH_LAN_PUSH_MB");
    bytes = static_cast<std::uint64_t>(mb != nullptr ? std::atoi(mb) : 500) << 20;
    std::ofstream out(file, std::ios::binary);
    std::mt19937_64 gen(11);
    std::vector<std::uint64_t> block(1 << 17);
    for (std::uint64_t done = 0; done < bytes; done += block.size() * 8) {
      for (auto& v : block) v = gen();
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
    }
  }
};

const Fixture& fixture() {
  static const Fixture f;
  return f;
}

// One GET over a fresh connection, read to the end; the bytes received.
std::uint64_t download(std::uint16_t port, const std::string& path) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return 0;
  }
  const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  static thread_local std::vector<char> buffer(256 * 1024);
  std::uint64_t total = 0;
  for (;;) {
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n <= 0) break;
    total += static_cast<std::uint64_t>(n);
  }
  ::close(fd);
  return total;
}

void run_downloads(benchmark::State& state, std::uint16_t port, const std::string& path) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    const std::uint64_t got = download(port, path);
    if (got < f.bytes) {
      state.SkipWithError("short download");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes));
}

void BM_LanPushDownload(benchmark::State& state) {
  const Fixture& f = fixture();
  auto listener = kr::core::platform::listen_tcp("127.0.0.1", 128);
  if (!listener) {
    state.SkipWithError(listener.error().message.c_str());
    return;
  }
  const std::uint16_t port = (*listener)->port().value_or(0);
  (void)(*listener)->set_non_blocking();
  kr::app::LanShare share{f.file, "clip.mp4", "bench", std::string(kToken), f.bytes};
  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::thread server(kr::app::lan_push_accept_loop, share, std::move(*listener), stop, std::chrono::milliseconds(900s),
                     nullptr);
  run_downloads(state, port, "/file/" + std::string(kToken));
  stop->store(true);
  server.join();
  while (kr::app::lan_push_live_threads() != 0) std::this_thread::sleep_for(1ms);
}
BENCHMARK(BM_LanPushDownload)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_PythonHttpServerDownload(benchmark::State& state) {
  const Fixture& f = fixture();
  // The parent reads the file before the child may have truncated it: start
  // from no file at all.
  const std::string out = (f.dir / "python.out").string();
  fs::remove(out);
  const int pid = kr::testing::spawn_program(
      {"python3", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory", f.dir.string()},
      {{"PYTHONUNBUFFERED", "1"}}, out, (f.dir / "python.err").string());
  // "Serving HTTP on 127.0.0.1 port 43210 (http://127.0.0.1:43210/) ..."
  std::uint16_t port = 0;
  for (int i = 0; i < 1000 && port == 0; ++i) {
    const std::string text = kr::testing::slurp(out);
    if (const auto at = text.find(" port "); at != std::string::npos) {
      port = static_cast<std::uint16_t>(std::atoi(text.c_str() + at + 6));
    } else {
      std::this_thread::sleep_for(10ms);
    }
  }
  if (port == 0) {
    state.SkipWithError("python3 -m http.server did not start");
  } else {
    run_downloads(state, port, "/clip.mp4");
  }
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
}
BENCHMARK(BM_PythonHttpServerDownload)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

// One share that nobody visits for two seconds: how often its thread wakes.
void BM_AcceptLoopIdle(benchmark::State& state) {
  kr::app::LanPushLoopCounters counters;
  for (auto _ : state) {
    auto listener = kr::core::platform::listen_tcp("127.0.0.1", 128);
    if (!listener) {
      state.SkipWithError(listener.error().message.c_str());
      return;
    }
    (void)(*listener)->set_non_blocking();
    kr::app::lan_push_accept_loop(kr::app::LanShare{}, std::move(*listener), std::make_shared<std::atomic<bool>>(false),
                                  2s, &counters);
  }
  const double seconds = 2.0 * static_cast<double>(state.iterations());
  state.counters["wakeups_per_s"] = static_cast<double>(counters.idle_wakeups.load()) / seconds;
}
BENCHMARK(BM_AcceptLoopIdle)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  return kr::bench::run_with_ratios(
      argc, argv,
      {{"BM_LanPushDownload/min_time:3.000/real_time", "BM_PythonHttpServerDownload/min_time:3.000/real_time",
        "(time over python3 -m http.server's; goal <= 1.0)"}});
}
