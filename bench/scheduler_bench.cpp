// One schedule resolution over 200 rules (none applies, so every one is
// tested) and a 1,000-item playlist in a 1,000-item library, against copying
// the starting assignments (what the engine's tick does when nothing applies).
#include <benchmark/benchmark.h>

#include <cstdio>

#include "kr/core/time/scheduler.hpp"

namespace {

using namespace kr::core;

Config make_config() {
  Config c = default_config();
  Playlist p;
  p.id = "p";
  p.name = "All";
  p.interval_secs = 60;
  for (int i = 0; i < 1000; ++i) {
    WallpaperItem item;
    item.id = "wallpaper-" + std::to_string(i);
    c.wallpapers.push_back(item);
    p.wallpaper_ids.push_back(item.id);
  }
  c.playlists.push_back(p);
  c.schedule.playlist_enabled = true;
  c.schedule.active_playlist_id = "p";
  for (int i = 0; i < 200; ++i) {
    ScheduleRule r{.id = "rule-" + std::to_string(i),
                   .name = "rule",
                   .trigger = {RuleTrigger::Weekdays{{static_cast<std::uint8_t>(1 + i % 6)}}},
                   .wallpaper_id = "wallpaper-" + std::to_string(i),
                   .fit = std::nullopt};
    r.all_day = false;
    r.start_hhmm = "08:00";
    r.end_hhmm = "09:00";
    c.schedule.rules.push_back(r);
  }
  c.assignments = {{"*", "wallpaper-0", FitMode::cover}};
  return c;
}

void BM_ResolveSchedule(benchmark::State& state) {
  const Config c = make_config();
  const ScheduleTime t = schedule_time_at(1'782'000'000, 8 * 3600);  // a Sunday, 08:00
  std::uint64_t offset = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(resolve_schedule(c, c.layout, c.assignments, t, offset++));
  }
}

BENCHMARK(BM_ResolveSchedule)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
