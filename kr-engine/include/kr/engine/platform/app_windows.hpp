#pragma once
// The desktop's top-level windows, each with the program that shows it.
#include <optional>
#include <string>
#include <vector>

namespace kr::engine {

struct AppWindow {
  bool visible = false;
  bool owned = false;                     // a dialog or tool window of another window
  std::string title;                      // UTF-8
  std::optional<std::string> image_path;  // the program's executable, when known
};

// Topmost first; empty when there is no desktop to ask.
std::vector<AppWindow> enumerate_app_windows();

// The running executable's file name, normalised as program names are
// compared (empty when unknown).
std::string own_process_name();

}  // namespace kr::engine
