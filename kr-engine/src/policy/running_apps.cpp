#include "kr/engine/policy/running_apps.hpp"

#include <algorithm>
#include <array>

#include "kr/core/model/app_rules.hpp"
#include "kr/core/model/text.hpp"

namespace kr::engine {

namespace {

// The shell's own host programs, which show windows nobody picks a rule for.
constexpr std::array<std::string_view, 7> shell_programs{
    "explorer", "applicationframehost", "textinputhost", "shellexperiencehost", "startmenuexperiencehost", "searchhost",
    "lockapp"};

}  // namespace

void collect_app_window(const AppWindow& window, RunningAppCollector& collector) {
  if (!window.visible || window.owned || window.title.empty() || !window.image_path) return;
  const std::string& path = *window.image_path;
  const auto slash = path.find_last_of("\\/");
  std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string name = kr::core::normalize_process_name(file);
  if (name.empty() || name == collector.own_name) return;
  if (std::find(shell_programs.begin(), shell_programs.end(), name) != shell_programs.end()) return;
  if (!collector.seen.insert(name).second) return;
  const std::string title = kr::core::to_valid_utf8(window.title);
  collector.apps.push_back({std::move(file), std::string(kr::core::utf8_prefix(title, 80))});
}

std::vector<RunningApp> list_running_apps(std::span<const AppWindow> windows, std::string_view own_name) {
  RunningAppCollector collector;
  collector.own_name = std::string(own_name);
  for (const AppWindow& w : windows) collect_app_window(w, collector);
  std::vector<std::pair<std::string, RunningApp>> keyed;
  for (RunningApp& app : collector.apps) keyed.emplace_back(kr::core::to_lower_unicode(app.exe), std::move(app));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<RunningApp> out;
  for (auto& [key, app] : keyed) out.push_back(std::move(app));
  return out;
}

std::vector<RunningApp> list_running_apps() {
  const auto windows = enumerate_app_windows();
  return list_running_apps(windows, own_process_name());
}

}  // namespace kr::engine
