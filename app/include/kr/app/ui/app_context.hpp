#pragma once
#include <string>
#include <string_view>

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

// The fixed description of the UI the shell needs before it opens a window.
struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;  // also keys the single-instance guard
  WindowConfig window;
  std::string content_security_policy;
};

// Fails only when the embedded front end lacks its page.
kr::core::Result<AppContext> build_app_context();

}  // namespace kr::app
