// One pause-policy pass with every rule on over 300 processes, and one with
// no rule that needs the process table, against the walk of this machine's
// /proc that the second pass must never make. The process-table walks of
// each benchmark are counted.
#include <benchmark/benchmark.h>

#include "kr/engine/policy/pause_policy.hpp"
#include "platform/linux/policy_system_linux.hpp"
#include "platform/linux/procfs_probes.hpp"
#include "ratio_report.hpp"

namespace {

using namespace kr::engine;
using kr::core::AppRule;
using kr::core::AppRuleAction;
using kr::core::AppRuleCondition;

// The Linux system with a process table of 300 made-up programs in place of
// /proc, so that the pass's own work is measured; the rest is real.
class ThreeHundredProcesses final : public PolicySystem {
 public:
  ThreeHundredProcesses() {
    for (std::uint32_t id = 2; id < 302; ++id) table_[id] = {"program-" + std::to_string(id), id / 2};
  }
  kr::core::Result<std::vector<AudioSession>> audio_sessions() override {
    return std::vector<AudioSession>{{true, false, 301, 0.5f}, {true, false, 150, 0.0f}};
  }
  std::optional<CpuTimes> system_times() override { return real_.system_times(); }
  std::uint64_t own_process_time() override { return real_.own_process_time(); }
  bool notification_busy() override { return false; }
  PowerStatus power_status() override { return real_.power_status(); }
  std::optional<WindowFacts> foreground_window() override {
    WindowFacts w;
    w.visible = true;
    w.class_name = "Game";
    w.rect = ScreenRect{1920, 0, 1920, 1080};
    w.process_id = 250;
    return w;
  }
  std::vector<WindowFacts> top_level_windows() override { return std::vector<WindowFacts>(20, *foreground_window()); }
  bool remote_session() override { return false; }
  ProcessSnapshot process_snapshot() override {
    ++walks;
    return table_;
  }
  std::optional<std::string> process_image_path(std::uint32_t id) override {
    return "/usr/bin/program-" + std::to_string(id);
  }
  std::uint32_t current_process_id() override { return 1; }
  std::uint64_t walks = 0;

 private:
  ProcessSnapshot table_;
  linux_policy::LinuxPolicySystem real_{nullptr, nullptr};
};

EngineState two_monitors_with_a_video() {
  EngineState s;
  s.config = std::make_shared<kr::core::Config>(kr::core::default_config());
  s.monitors = {{"A", "A", 0, 0, 1920, 1080, 60, true}, {"B", "B", 1920, 0, 1920, 1080, 60, false}};
  for (const MonitorInfo& m : s.monitors) {
    Surface surface;
    surface.monitor = m;
    surface.content.kind = SurfaceContent::Kind::Video;
    surface.content.player_key = "v";
    s.surfaces.push_back(std::move(surface));
  }
  VideoPlayer player;
  player.sound_on = true;
  s.players.emplace_back("v", std::move(player));
  s.own_process_name = "korvendal";
  return s;
}

void BM_PolicyPassEveryRule300Processes(benchmark::State& state) {
  EngineState s = two_monitors_with_a_video();
  auto& settings = kr::core::own_config(s.config).settings;
  settings.pause_on_maximized = settings.pause_on_high_cpu = settings.mute_when_other_audio = true;
  for (int i = 0; i < 10; ++i) {
    const auto condition = i % 2 ? AppRuleCondition::running : AppRuleCondition::foreground;
    settings.app_rules.push_back({std::to_string(i), "absent-" + std::to_string(i) + ".exe", condition,
                                  static_cast<AppRuleAction>(i % 3), true});
  }
  ThreeHundredProcesses system;
  for (auto _ : state) evaluate_pause_policy(s, system, std::chrono::steady_clock::now());
  state.counters["walks/pass"] = benchmark::Counter(static_cast<double>(system.walks) / state.iterations());
}

// The defaults (full-screen and remote-session pausing) on the real system:
// no rule needs the process table, so /proc is never walked.
void BM_PolicyPassNoProcessRule(benchmark::State& state) {
  EngineState s = two_monitors_with_a_video();
  linux_policy::LinuxPolicySystem system{nullptr, nullptr};
  const std::uint64_t before = linux_proc::process_table_walks();
  for (auto _ : state) evaluate_pause_policy(s, system, std::chrono::steady_clock::now());
  state.counters["proc walks"] = benchmark::Counter(static_cast<double>(linux_proc::process_table_walks() - before));
}

void BM_ProcWalk(benchmark::State& state) {
  std::size_t processes = 0;
  for (auto _ : state) processes = linux_proc::read_process_snapshot().size();
  state.counters["processes"] = benchmark::Counter(static_cast<double>(processes));
}

BENCHMARK(BM_PolicyPassEveryRule300Processes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PolicyPassNoProcessRule)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProcWalk)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return kr::bench::run_with_ratios(
      argc, argv,
      {{"BM_PolicyPassEveryRule300Processes", "BM_ProcWalk", "(a pass over 300 processes against one walk of /proc)"},
       {"BM_PolicyPassNoProcessRule", "BM_ProcWalk", "(a pass that needs no process table: far below one walk)"}});
}
