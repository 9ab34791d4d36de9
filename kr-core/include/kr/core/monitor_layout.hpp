#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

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
const Assignment* assignment_for_monitor(std::span<const Assignment> assignments,
                                         LayoutMode layout, std::string_view monitor_id) noexcept;

}  // namespace kr::core
