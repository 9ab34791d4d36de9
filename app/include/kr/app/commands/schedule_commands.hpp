#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kr/app/bridge/dispatcher.hpp"
#include "kr/app/commands/command_services.hpp"
#include "kr/core/model/config.hpp"
#include "kr/core/time/scheduler.hpp"
#include "kr/core/time/solar.hpp"

// What the automatic switching will choose on the coming days, and today's
// sun times at a place. Neither changes anything.
namespace kr::app {

struct SchedulePreviewDay {
  std::int32_t year = 0;
  std::uint32_t month = 0;
  std::uint32_t day = 0;
  std::uint32_t weekday = 0;  // 1 = Monday .. 7 = Sunday
  std::optional<std::string> active_rule_label;
  std::optional<std::string> wallpaper_id;
};

// `days` (7 when absent) clamped to 1..30. Day 0 is `now`; each later day is
// evaluated at 12:00 of its date. Empty when `now` holds no real date.
std::vector<SchedulePreviewDay> upcoming_schedule_preview(const kr::core::Config& config,
                                                          std::optional<std::uint32_t> days,
                                                          const kr::core::ScheduleTime& now);

// The reply of solar_times_today: the four times and the phase at `now`.
kr::core::json::Value solar_times_reply(double latitude, double longitude, const kr::core::ScheduleTime& now);

// upcoming_schedule_preview and solar_times_today.
void register_schedule_commands(CommandTable& table, const CommandServices& services);

}  // namespace kr::app
