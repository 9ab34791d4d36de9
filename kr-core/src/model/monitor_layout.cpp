/*
 * Finds the assignment for a monitor: its own entry in perMonitor layout, then the all-monitors
 * entry, then simply the first. The result points into the caller's list and is null only when
 * that is empty.
 */
#include "kr/core/model/monitor_layout.hpp"

#include <algorithm>

namespace kr::core {

const Assignment* assignment_for_monitor(std::span<const Assignment> assignments, LayoutMode layout,
                                         std::string_view monitor_id) noexcept {
  auto first_for = [&](std::string_view id) -> const Assignment* {
    auto it = std::ranges::find(assignments, id, &Assignment::monitor_id);
    return it == assignments.end() ? nullptr : &*it;
  };
  if (layout == LayoutMode::perMonitor) {
    if (const Assignment* own = first_for(monitor_id)) return own;
  }
  if (const Assignment* every = first_for(all_monitors)) return every;
  return assignments.empty() ? nullptr : &assignments.front();
}

}  // namespace kr::core
