/*
 * Turns a set of window facts into a list of running apps: every window goes through one shared
 * collector, and the collected apps are sorted by lowercased executable name.
 */
#include "kr/engine/policy/running_apps.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "kr/core/model/text.hpp"

namespace kr::engine {

std::vector<RunningApp> list_running_apps(const std::vector<WindowFacts>& windows, std::string_view own_name,
                                          PolicySystem& system) {
  RunningAppCollector collector;
  collector.own_name = std::string(own_name);
  for (const WindowFacts& w : windows) collect_app_window_proc(w, collector, system);
  std::vector<std::pair<std::string, RunningApp>> keyed;
  // The move is only a cast until the pair is built, so app.exe is still whole when its key is
  // made.
  for (RunningApp& app : collector.apps) keyed.emplace_back(kr::core::to_lower_unicode(app.exe), std::move(app));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<RunningApp> out;
  for (auto& [key, app] : keyed) out.push_back(std::move(app));
  return out;
}

}  // namespace kr::engine
