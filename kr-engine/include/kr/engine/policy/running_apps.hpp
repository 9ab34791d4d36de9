#pragma once
// The programs that show a window, for choosing the program of a
// per-program rule.
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "kr/core/json/json_codec.hpp"
#include "kr/engine/platform/app_windows.hpp"

namespace kr::engine {

struct RunningApp {
  std::string exe;    // the executable's file name as it is on disk
  std::string title;  // the first 80 characters of its window's title
};

struct RunningAppCollector {
  std::vector<RunningApp> apps;
  std::string own_name;
  std::set<std::string> seen;
};

// Adds the window's program unless the window is hidden, owned or
// untitled, the program is unknown, the own one or one of the shell's, or
// already listed (the first window of a program wins).
void collect_app_window(const AppWindow& window, RunningAppCollector& collector);

// One entry per program, sorted stably by the lower-cased file name.
std::vector<RunningApp> list_running_apps(std::span<const AppWindow> windows, std::string_view own_name);
// The desktop's.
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
