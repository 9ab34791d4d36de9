// Commands through the dispatcher with a 5,000-item library: get_config and
// save_config (argument reading, the serial queue, the reply writer) against
// the config store's own locked load and save in the same run; and a command
// that does nothing, through the idle queue and called directly.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>
#include <string>

#include "kr/app/commands/config_commands.hpp"
#include "kr/core/model/version.hpp"
#include "kr/core/store/config_store.hpp"
#include "large_library.hpp"
#include "ratio_report.hpp"

namespace {

namespace json = kr::core::json;
using kr::core::Config;

// Waits for one call's answer.
class Answer {
 public:
  kr::app::ReplyChannel channel() {
    return kr::app::ReplyChannel("bench", [this](bool ok, std::string payload) {
      std::lock_guard lock(mutex_);
      ok_ = ok;
      size_ = payload.size();
      done_ = true;
      changed_.notify_one();
    });
  }
  bool wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return done_; });
    return ok_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false, ok_ = false;
  std::size_t size_ = 0;
};

struct Fixture {
  kr::bench::LargeLibraryFolder folder{"kr-dispatch-bench"};
  Config& config = folder.config;
  json::Value save_args;
  std::unique_ptr<kr::app::Dispatcher> dispatcher;

  Fixture() {
    config.settings.wallpaper_dir = (folder.root / "storage").string();
    if (!kr::core::persist_config_locked(config)) std::abort();
    config = kr::core::load_config_locked();
    save_args = json::Value::object();
    save_args["config"] = *json::parse(*kr::core::write_config_json(config));

    // An engine that answers at once: the figures are the dispatcher's and the store's.
    kr::app::CommandServices s;
    s.engine = [](std::string_view method, json::Value, std::chrono::milliseconds) -> kr::core::Result<json::Value> {
      json::Value v = json::Value::object();
      if (method == "ping") v["version"] = kr::core::program_version;
      return v;
    };
    kr::app::CommandTable table;
    kr::app::register_config_commands(table, s);
    table.add({"noop", kr::app::CommandMode::sync, {}, [](kr::app::CommandContext&) { return kr::app::reply_null(); }});
    dispatcher = std::make_unique<kr::app::Dispatcher>(std::move(table));
  }
  ~Fixture() { dispatcher.reset(); }

  bool call(const char* name, json::Value args) {
    Answer answer;
    kr::app::CommandCall c{name, std::move(args), answer.channel()};
    if (!dispatcher->invoke(c)) return false;
    return answer.wait();
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_GetConfigCommand(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    if (!f.call("get_config", json::Value::object())) state.SkipWithError("get_config failed");
  }
}

void BM_LoadConfigLocked(benchmark::State& state) {
  fixture();
  for (auto _ : state) benchmark::DoNotOptimize(kr::core::load_config_locked());
}

void BM_SaveConfigCommand(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    // The shell hands over a parsed argument object; making it is not the dispatcher's work.
    state.PauseTiming();
    json::Value args = f.save_args;
    state.ResumeTiming();
    if (!f.call("save_config", std::move(args))) state.SkipWithError("save_config failed");
  }
}

void BM_PersistConfigLocked(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    if (!kr::core::persist_config_locked(f.config)) state.SkipWithError("save failed");
  }
}

// The idle queue's own cost: a command that does nothing, end to end.
void BM_NoopCommand(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    if (!f.call("noop", json::Value::object())) state.SkipWithError("noop failed");
  }
}

// The reply writer alone: most of what get_config adds to the load.
void BM_WriteConfigJson(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(kr::core::write_config_json(f.config));
}
BENCHMARK(BM_WriteConfigJson)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_GetConfigCommand)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadConfigLocked)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveConfigCommand)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PersistConfigLocked)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NoopCommand)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return kr::bench::run_with_ratios(argc, argv,
                                    {{"BM_GetConfigCommand", "BM_LoadConfigLocked", "(goal <= 1.2)"},
                                     {"BM_SaveConfigCommand", "BM_PersistConfigLocked", "(goal <= 1.2)"}});
}
