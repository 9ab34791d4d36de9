#pragma once
// The programs that show a window, for choosing the program of a
// per-program rule (the UI's list_running_apps).
#include <string_view>
#include <tuple>
#include <vector>

#include "kr/core/json/json_codec.hpp"
#include "kr/engine/platform/policy_system.hpp"
#include "kr/engine/policy/probes.hpp"

namespace kr::engine {

// `windows` topmost first, through collect_app_window_proc; one entry per
// program, sorted stably by the lower-cased file name (full Unicode
// lower-casing, then the bytes).
std::vector<RunningApp> list_running_apps(const std::vector<WindowFacts>& windows, std::string_view own_name,
                                          PolicySystem& system);

// The desktop's, over a connection of the caller's own to the window
// system (the UI process has no engine platform). Empty without a desktop.
std::vector<RunningApp> list_running_apps();

}  // namespace kr::engine

template <>
struct kr::core::json::Describe<kr::engine::RunningApp> {
  static constexpr std::string_view name = "RunningApp";
  static constexpr auto fields = std::tuple{
      field("exe", &kr::engine::RunningApp::exe),
      field("title", &kr::engine::RunningApp::title),
  };
};
