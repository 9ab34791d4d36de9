#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <tuple>

#include "kr/core/json/json_codec.hpp"

namespace kr::core {

// Enumerators carry their JSON names.
enum class FitMode : std::uint8_t { cover, contain, stretch, center };
enum class LayoutMode : std::uint8_t { clone, perMonitor, span };

// The monitor id that stands for every monitor (only as this exact string).
inline constexpr std::string_view all_monitors = "*";

struct Assignment {
  std::string monitor_id{all_monitors};
  std::string wallpaper_id;
  FitMode fit = FitMode::cover;

  friend bool operator==(const Assignment&, const Assignment&) = default;
};

// The assignment a monitor shows: under perMonitor its own first entry, then
// the first "*" entry, then the first entry; under clone and span the first
// "*" entry, then the first entry. Null only for an empty list.
const Assignment* assignment_for_monitor(std::span<const Assignment> assignments, LayoutMode layout,
                                         std::string_view monitor_id) noexcept;

}  // namespace kr::core

namespace kr::core::json {

template <>
struct Describe<FitMode> {
  static constexpr std::array names{
      enum_name("cover", FitMode::cover),
      enum_name("contain", FitMode::contain),
      enum_name("stretch", FitMode::stretch),
      enum_name("center", FitMode::center),
  };
};

template <>
struct Describe<LayoutMode> {
  static constexpr std::array names{
      enum_name("clone", LayoutMode::clone),
      enum_name("perMonitor", LayoutMode::perMonitor),
      enum_name("span", LayoutMode::span),
  };
};

template <>
struct Describe<Assignment> {
  using T = Assignment;
  static constexpr std::string_view name = "Assignment";
  static constexpr auto fields = std::tuple{
      field("monitorId", &T::monitor_id),
      field("wallpaperId", &T::wallpaper_id),
      field("fit", &T::fit),
  };
};

}  // namespace kr::core::json
