/*
 * Turns raw facts about windows, processes and processor time into the answers the pause policy
 * and the running-applications list need. Windows are filtered by window_counts and then assigned
 * to a monitor by overlap, while sound is traced from a process id up its parents to the engine's
 * own program. The functions keep nothing between calls; lasting state is in the collector the
 * caller passes in and in SystemLoadMeter, which remembers its last sample under a lock.
 */
#include "kr/engine/policy/probes.hpp"

#include <algorithm>
#include <array>

#include "kr/core/model/app_rules.hpp"
#include "kr/core/model/text.hpp"

namespace kr::engine {

namespace {

// A path without a separator is returned whole, and one that ends in a separator gives an empty
// name.
std::string_view file_name_part(std::string_view path) {
  const auto pos = path.find_last_of("\\/");
  return pos == std::string_view::npos ? path : path.substr(pos + 1);
}

// The shell's own programs, which the running-applications list leaves out.
bool is_shell_program(std::string_view name) {
  // The lookup is exact, so the entries must have the form normalize_process_name returns.
  static constexpr std::array<std::string_view, 7> shell{
      "explorer",   "applicationframehost",    "textinputhost", "shellexperiencehost",
      "searchhost", "startmenuexperiencehost", "lockapp"};
  return std::find(shell.begin(), shell.end(), name) != shell.end();
}

// Ranges that only touch share nothing: 0 to 100 and 100 to 200 give 0. The clamp also keeps two
// negative lengths from multiplying into a positive area in monitor_of_rect.
std::int64_t overlap(std::int64_t a0, std::int64_t a1, std::int64_t b0, std::int64_t b1) {
  return std::max<std::int64_t>(0, std::min(a1, b1) - std::max(a0, b0));
}

}  // namespace

bool is_shell_or_own_window_class(std::string_view class_name) {
  static constexpr std::array<std::string_view, 7> classes{"Progman",
                                                           "WorkerW",
                                                           "Shell_TrayWnd",
                                                           "Shell_SecondaryTrayWnd",
                                                           "Windows.UI.Core.CoreWindow",
                                                           "KorvendalHiddenWindow",
                                                           "KorvendalSurfaceWindow"};
  return std::find(classes.begin(), classes.end(), class_name) != classes.end();
}

bool window_counts(const WindowFacts& window) {
  return window.visible && !window.minimized && !window.cloaked && !is_shell_or_own_window_class(window.class_name);
}

std::optional<std::string> monitor_of_rect(const ScreenRect& rect, const std::vector<MonitorInfo>& monitors) {
  const MonitorInfo* best = nullptr;
  std::int64_t best_area = 0;
  for (const MonitorInfo& m : monitors) {
    const std::int64_t w = overlap(rect.x, std::int64_t{rect.x} + rect.w, m.x, std::int64_t{m.x} + m.w);
    const std::int64_t h = overlap(rect.y, std::int64_t{rect.y} + rect.h, m.y, std::int64_t{m.y} + m.h);
    // The strict test demands a real overlap and leaves a tie with the monitor listed first. A
    // window with 300 of its columns on one monitor and 700 on another of equal height goes to the
    // second.
    if (w * h > best_area) {
      best_area = w * h;
      best = &m;
    }
  }
  if (!best) return std::nullopt;
  return best->id;
}

std::set<std::string> collect_maximized_monitors(const std::vector<WindowFacts>& windows,
                                                 const std::vector<MonitorInfo>& monitors) {
  std::set<std::string> ids;
  for (const WindowFacts& w : windows) {
    if (!window_counts(w) || !w.maximized || !w.rect) continue;
    if (auto id = monitor_of_rect(*w.rect, monitors)) ids.insert(std::move(*id));
  }
  return ids;
}

bool other_process_playing(const std::vector<std::uint32_t>& ids, const ProcessSnapshot& snapshot,
                           std::string_view own_name, std::uint32_t current_process_id) {
  // Parents further up than this are not taken as ours: the web views the
  // program starts sit a few levels below it, unrelated programs deeper.
  constexpr int max_steps = 8;
  for (const std::uint32_t id : ids) {
    if (id == current_process_id) continue;
    std::uint32_t current = id;
    for (int step = 0;; ++step) {
      // The process itself and up to seven ancestors are looked at. Beyond that, or with an empty
      // snapshot, the sound counts as another program's.
      if (step == max_steps || snapshot.empty()) return true;
      const auto entry = snapshot.find(current);
      if (entry == snapshot.end()) return true;
      // An ancestor with our name settles only this id as ours; the loop goes on to the next one.
      if (!own_name.empty() && entry->second.name == own_name) break;
      const std::uint32_t parent = entry->second.parent;
      // A process listed as its own parent ends the chain here, as does one with no parent.
      if (parent == 0 || parent == current) return true;
      current = parent;
    }
  }
  return false;
}

std::string program_name_of_path(std::string_view path) {
  return kr::core::normalize_process_name(file_name_part(path));
}

void collect_app_window_proc(const WindowFacts& window, RunningAppCollector& collector, PolicySystem& system) {
  if (!window.visible || window.has_owner || window.title.empty()) return;
  const auto path = system.process_image_path(window.process_id);
  if (!path) return;
  const std::string_view file = file_name_part(*path);
  std::string name = kr::core::normalize_process_name(file);
  if (name.empty() || name == collector.own_name || is_shell_program(name)) return;
  // Only the first window of a program is listed, under that window's title.
  if (!collector.seen.insert(std::move(name)).second) return;
  const std::string title = kr::core::to_valid_utf8(window.title);
  collector.apps.push_back({kr::core::to_valid_utf8(file), std::string(kr::core::utf8_prefix(title, 80))});
}

SystemLoad SystemLoadMeter::system_load(std::optional<CpuTimes> times, std::uint32_t memory_percent,
                                        std::uint64_t min_step) {
  const std::uint32_t memory = std::min<std::uint32_t>(memory_percent, 100);
  // The stored sample is left as it is, so a later reading still has a base to measure from.
  if (!times) return {0, memory};
  std::lock_guard lock(mutex_);
  // The sum stops at the largest value instead of wrapping round to a small one.
  const std::uint64_t total = times->kernel > UINT64_MAX - times->user ? UINT64_MAX : times->kernel + times->user;
  std::uint32_t cpu = 0;
  if (previous_) {
    const std::uint64_t d_total = total > previous_->total ? total - previous_->total : 0;
    // Readings too close together repeat the last percentage. The lower bound of 1 also keeps the
    // division below from dividing by zero when min_step is 0.
    if (d_total < std::max<std::uint64_t>(min_step, 1)) {
      cpu = previous_->cpu;
    } else {
      const std::uint64_t d_idle = times->idle > previous_->idle ? times->idle - previous_->idle : 0;
      const std::uint64_t busy = d_total > d_idle ? d_total - d_idle : 0;
      // With the total up 1000 and idle up 750, busy is 250 and the result is 25.
      cpu = static_cast<std::uint32_t>(std::min<std::uint64_t>(busy * 100 / d_total, 100));
    }
  }
  previous_ = Sample{total, times->idle, cpu};
  return {cpu, memory};
}

}  // namespace kr::engine
