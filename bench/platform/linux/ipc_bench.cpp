// Control-channel round trip: "ping" through send_engine_request, the local
// socket, the server's connection thread and an engine thread, against a
// plain Unix-socket echo (one connection per request, like the channel).
// Goal: the ping's median within 3x of the echo's.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "kr/engine/control/ipc_client.hpp"
#include "kr/engine/control/ipc_server.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using kr::core::json::Value;

struct Percentiles {
  double p50 = 0, p99 = 0;
};

// Takes its own copy because it sorts. Each result is read straight from the sorted samples with
// no interpolation: 200 samples give index 100 for p50 and index 198 for p99, and a single sample
// serves as both. No samples give zeros.
Percentiles percentiles(std::vector<double> us) {
  if (us.empty()) return {};
  std::sort(us.begin(), us.end());
  return {us[us.size() / 2], us[std::min(us.size() - 1, us.size() * 99 / 100)]};
}

// Besides setting the counters, it stores the result in a global, since the state is gone by the
// time main prints its summary. A benchmark that the library runs more than once keeps the last
// run's figures.
void report(benchmark::State& state, const std::vector<double>& samples, Percentiles& out) {
  out = percentiles(samples);
  state.counters["p50_us"] = out.p50;
  state.counters["p99_us"] = out.p99;
}

// A p50 of zero means that no samples were recorded, for example when a filter left the benchmark
// out, so readers test it before they divide.
Percentiles echo_result, ping_result;

// Made on the first call and shared by both benchmarks. The process id keeps two runs at the same
// time out of each other's sockets.
fs::path bench_dir() {
  static const fs::path dir = [] {
    auto d = fs::temp_directory_path() / ("kr-ipc-bench-" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

// The structure starts zeroed and the last byte is not written, so the path stays terminated. It
// has to fit in sun_path, or it is cut.
sockaddr_un address_of(const fs::path& p) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, p.c_str(), sizeof addr.sun_path - 1);
  return addr;
}

const char ping_line[] = "{\"id\":1,\"method\":\"ping\",\"params\":null}\n";

void BM_PlainEcho(benchmark::State& state) {
  const fs::path path = bench_dir() / "echo.sock";
  // bind refuses a path that already exists, and the library may call this function several times
  // while it looks for an iteration count.
  fs::remove(path);
  const sockaddr_un addr = address_of(path);
  const int lfd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ::bind(lfd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  ::listen(lfd, 64);
  std::atomic<bool> stop{false};
  std::thread server([&] {
    char buf[8192];
    while (!stop.load()) {
      // accept blocks, so the stop flag is seen only after another connection has arrived.
      const int c = ::accept(lfd, nullptr, nullptr);
      if (c < 0) continue;
      // The client sends one short line in one call, so a single recv is taken as the whole
      // request.
      const ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n > 0) ::send(c, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL);
      ::close(c);
    }
  });
  std::vector<double> samples;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    ::send(fd, ping_line, sizeof ping_line - 1, MSG_NOSIGNAL);
    char buf[256];
    // The server closes after its reply, which ends this loop; the sample therefore covers
    // connect, echo and close.
    while (::recv(fd, buf, sizeof buf, 0) > 0) {
    }
    ::close(fd);
    samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  // The flag must be set before the extra connection is made. In the other order the server could
  // take that connection, find the flag still clear and block in accept again, and join would
  // hang.
  stop.store(true);
  const int wake = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ::connect(wake, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  ::close(wake);
  server.join();
  ::close(lfd);
  fs::remove(path);
  report(state, samples, echo_result);
}
BENCHMARK(BM_PlainEcho)->UseRealTime()->MinTime(1.0);

void BM_IpcPing(benchmark::State& state) {
  const fs::path path = bench_dir() / "run" / "korvendal-engine.sock";
  auto [sender, receiver] = kr::engine::make_command_channel();
  auto wake = kr::core::platform::make_waker();
  auto listener = kr::core::platform::listen_local({path, true});
  if (!wake || !listener) {
    state.SkipWithError("no socket");
    return;
  }
  std::atomic<bool> stop{false};
  // The thread owns the receiver. After a wake it empties the queue, as several commands may be
  // waiting; the 100 ms limit lets it notice the stop flag without one.
  std::thread engine([&, rx = std::move(receiver)]() mutable {
    while (!stop.load()) {
      if (!(*wake)->wait(100ms)) continue;
      while (auto command = rx.try_receive()) {
        Value result = Value::object();
        result["version"] = "3.0.7";
        command->reply.send(kr::engine::ipc_result_response(command->id, std::move(result)));
      }
    }
  });
  {
    // The inner scope destroys the server while the engine thread still runs, so a request under
    // way can still be answered.
    auto server = kr::engine::IpcServer::start(std::move(*listener), sender, *wake);
    std::vector<double> samples;
    for (auto _ : state) {
      const auto t0 = Clock::now();
      auto reply = kr::engine::send_engine_request("ping", Value(), 2s, path);
      samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      if (!reply) {
        state.SkipWithError(reply.error().message.c_str());
        break;
      }
    }
    report(state, samples, ping_result);
  }
  stop.store(true);
  (*wake)->wake();
  engine.join();
  // The echo is registered first, so its result is there by now unless it was filtered out.
  if (echo_result.p50 > 0) state.counters["ratio_p50"] = ping_result.p50 / echo_result.p50;
}
BENCHMARK(BM_IpcPing)->UseRealTime()->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (echo_result.p50 > 0 && ping_result.p50 > 0) {
    std::printf("ipc ping p50 %.1f us p99 %.1f us; plain echo p50 %.1f us p99 %.1f us; ratio p50 %.2f (goal <= 3)\n",
                ping_result.p50, ping_result.p99, echo_result.p50, echo_result.p99, ping_result.p50 / echo_result.p50);
  }
  std::error_code ec;
  fs::remove_all(bench_dir(), ec);
  return 0;
}
