#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kr/app/ui/access_list.hpp"
#include "kr/core/model/error.hpp"

namespace kr::app {

struct WindowConfig {
  std::string label;
  std::string title;
  std::string page;  // path of the embedded page the window opens on
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
};

// One size of the window's icon, a PNG carried by the executable.
struct WindowIcon {
  int size = 0;  // width and height in pixels
  std::span<const std::uint8_t> png;
};

// The fixed description of the UI the shell needs before it opens a window.
struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;  // also keys the single-instance guard
  // The package's icon files, relative to the native project.
  std::vector<std::string> bundle_icons;
  std::vector<WindowIcon> window_icons;  // smallest first
  WindowConfig window;
  std::string content_security_policy;
  AccessList access;  // of the window's page to the shell's own operations
};

// Fails only when the embedded front end lacks its page.
kr::core::Result<AppContext> build_app_context();

}  // namespace kr::app
