/*
 * Holds the rules, day phases and playlist switches that decide which wallpaper is due, as data
 * only: no clock is read and no rule is evaluated here. A ScheduleConfig owns a list of rules and
 * one set of solar slots, and each rule owns a trigger that is one of four kinds of day. Most
 * types map to JSON through a Describe table. The trigger needs its own codec, because the keys it
 * has depend on a tag stored next to them.
 */
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kr/core/json/json_codec.hpp"
#include "kr/core/model/monitor_layout.hpp"

namespace kr::core {

// Day-phase wallpapers at a place (`ScheduleConfig.solar`).
struct SolarSlots {
  bool enabled = false;
  // Degrees, with north and east positive. The city is separate text, so changing it does not move
  // these coordinates, and whoever changes one must update the other.
  double latitude = 39.9042;
  double longitude = 116.4074;
  std::string city = "北京";
  // Each phase has its own optional id, so some phases can be set while others have none.
  std::optional<std::string> dawn_wallpaper_id;
  std::optional<std::string> day_wallpaper_id;
  std::optional<std::string> dusk_wallpaper_id;
  std::optional<std::string> night_wallpaper_id;

  friend bool operator==(const SolarSlots&, const SolarSlots&) = default;
};

// The variants of RuleTrigger (declared outside it so that the variant is
// default-constructible inside the class).
namespace rule_trigger {
// The zeros are deliberate non-dates: no calendar has a month 0 or a day 0, so a trigger that was
// never filled in matches nothing.
struct ExactDate {
  std::int32_t year = 0;
  std::uint8_t month = 0;
  std::uint8_t day = 0;
  friend bool operator==(const ExactDate&, const ExactDate&) = default;
};
struct AnnualDate {
  std::uint8_t month = 0;
  std::uint8_t day = 0;
  friend bool operator==(const AnnualDate&, const AnnualDate&) = default;
};
struct MonthlyDay {
  std::uint8_t day = 0;
  friend bool operator==(const MonthlyDay&, const MonthlyDay&) = default;
};
struct Weekdays {
  std::vector<std::uint8_t> days;  // 1 = Monday .. 7 = Sunday; empty: every day
  // Compares the lists as they stand: {1, 2} and {2, 1} name the same days but are unequal.
  friend bool operator==(const Weekdays&, const Weekdays&) = default;
};
}  // namespace rule_trigger

// The days on which a rule applies, tagged by "triggerType" in JSON. Values
// outside the calendar (month 13, weekday 9) are kept and never match.
struct RuleTrigger {
  using ExactDate = rule_trigger::ExactDate;
  using AnnualDate = rule_trigger::AnnualDate;
  using MonthlyDay = rule_trigger::MonthlyDay;
  using Weekdays = rule_trigger::Weekdays;

  // A default-constructed variant holds its first alternative, here ExactDate 0-0-0, which matches
  // no day. Keep ExactDate first: with Weekdays in its place, a default trigger would have an
  // empty day list and so mean every day.
  std::variant<ExactDate, AnnualDate, MonthlyDay, Weekdays> value;

  friend bool operator==(const RuleTrigger&, const RuleTrigger&) = default;
};

struct ScheduleRule {
  std::string id;
  std::string name;
  bool enabled = true;
  RuleTrigger trigger;  // required in JSON
  bool all_day = true;
  // Both times are plain text and are not checked here. They are stored independently of all_day,
  // so the model can hold them while all_day is true.
  std::string start_hhmm = "00:00";
  std::string end_hhmm = "23:59";
  std::string wallpaper_id;
  // Braces are needed because std::string's constructor from a string_view is explicit; `=
  // all_monitors` would not compile.
  std::string monitor_id{all_monitors};
  // No value means the rule names no fit of its own, which is not the same as FitMode::cover.
  std::optional<FitMode> fit;

  friend bool operator==(const ScheduleRule&, const ScheduleRule&) = default;
};

struct ScheduleConfig {
  // One of several independent switches. It covers the rule list as a whole, while each rule, the
  // solar slots and the playlist have their own.
  bool rules_enabled = true;
  std::vector<ScheduleRule> rules;
  SolarSlots solar;
  bool playlist_enabled = false;
  std::optional<std::string> active_playlist_id;
  bool rotate_on_startup = false;
  bool rotate_on_unlock = false;

  friend bool operator==(const ScheduleConfig&, const ScheduleConfig&) = default;
};

ScheduleConfig default_schedule();

}  // namespace kr::core

template <>
struct kr::core::json::Describe<kr::core::SolarSlots> {
  using S = SolarSlots;
  static constexpr std::string_view name = "SolarSlots";
  static constexpr auto fields = std::tuple{
      field("enabled", &S::enabled),
      field("latitude", &S::latitude),
      field("longitude", &S::longitude),
      field("city", &S::city),
      field("dawnWallpaperId", &S::dawn_wallpaper_id),
      field("dayWallpaperId", &S::day_wallpaper_id),
      field("duskWallpaperId", &S::dusk_wallpaper_id),
      field("nightWallpaperId", &S::night_wallpaper_id),
  };
};

// The variants' own keys, read once the "triggerType" tag has chosen one.
template <>
struct kr::core::json::Describe<kr::core::RuleTrigger::ExactDate> {
  using T = RuleTrigger::ExactDate;
  // The trigger variants give this text where the record types give `name`.
  static constexpr std::string_view expecting = "struct variant RuleTrigger::ExactDate";
  static constexpr auto fields = std::tuple{
      field("year", &T::year).required(),
      field("month", &T::month).required(),
      field("day", &T::day).required(),
  };
};

template <>
struct kr::core::json::Describe<kr::core::RuleTrigger::AnnualDate> {
  using T = RuleTrigger::AnnualDate;
  static constexpr std::string_view expecting = "struct variant RuleTrigger::AnnualDate";
  static constexpr auto fields = std::tuple{
      field("month", &T::month).required(),
      field("day", &T::day).required(),
  };
};

template <>
struct kr::core::json::Describe<kr::core::RuleTrigger::MonthlyDay> {
  using T = RuleTrigger::MonthlyDay;
  static constexpr std::string_view expecting = "struct variant RuleTrigger::MonthlyDay";
  static constexpr auto fields = std::tuple{
      field("day", &T::day).required(),
  };
};

template <>
struct kr::core::json::Describe<kr::core::RuleTrigger::Weekdays> {
  using T = RuleTrigger::Weekdays;
  static constexpr std::string_view expecting = "struct variant RuleTrigger::Weekdays";
  // Unlike the keys of the other variants, `days` is not marked required: an empty list already
  // has a meaning, every day.
  static constexpr auto fields = std::tuple{
      field("days", &T::days),
  };
};

// A trigger carries its variant in the key "triggerType" beside the
// variant's own keys (or as the first element of the array form).
template <>
struct kr::core::json::Codec<kr::core::RuleTrigger> {
  // A Describe table lists one fixed set of keys, so it cannot express a choice between four sets.
  // This reader has to find the tag first and then use the table of the chosen variant.
  static bool read(Reader& in, RuleTrigger& out);
  static bool write(Writer& w, const RuleTrigger& v);
};

template <>
struct kr::core::json::Describe<kr::core::ScheduleRule> {
  using R = ScheduleRule;
  static constexpr std::string_view name = "ScheduleRule";
  // Only the trigger is marked required, since its initial value would leave a rule that never
  // applies.
  static constexpr auto fields = std::tuple{
      field("id", &R::id),
      field("name", &R::name),
      field("enabled", &R::enabled),
      field("trigger", &R::trigger).required(),
      field("allDay", &R::all_day),
      field("startHhmm", &R::start_hhmm),
      field("endHhmm", &R::end_hhmm),
      field("wallpaperId", &R::wallpaper_id),
      field("monitorId", &R::monitor_id),
      field("fit", &R::fit),
  };
};

template <>
struct kr::core::json::Describe<kr::core::ScheduleConfig> {
  using C = ScheduleConfig;
  static constexpr std::string_view name = "ScheduleConfig";
  static constexpr auto fields = std::tuple{
      field("rulesEnabled", &C::rules_enabled),
      field("rules", &C::rules),
      field("solar", &C::solar),
      field("playlistEnabled", &C::playlist_enabled),
      field("activePlaylistId", &C::active_playlist_id),
      field("rotateOnStartup", &C::rotate_on_startup),
      field("rotateOnUnlock", &C::rotate_on_unlock),
  };
};
