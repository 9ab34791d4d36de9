#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "kr/app/bridge/bridge.hpp"
#include "kr/app/platform/shell.hpp"
#include "kr/core/model/settings.hpp"

namespace kr::app {

// Starts the UI role (the screensaver role with `screensaver` set) and returns
// when its event loop ends.
int run_ui(bool screensaver);

// The same over a given shell and command handler.
int run_ui(bool screensaver, ShellBuilder& builder, CommandHandler handler);

// The setup hook: window theme, then in screensaver mode full screen, topmost
// and the screensaver page, each step tried whatever the previous one did.
void setup_ui(bool screensaver, Shell& app);

// The running instance's answer to a second start: bring "main" back.
void focus_main_window(Shell& app, const std::vector<std::string>& args, const std::string& cwd);

ShellWindow* main_window(Shell& app);

// dark -> dark; light, eyecare -> light; system -> follow the system.
WindowTheme window_theme_for(kr::core::UiTheme ui_theme);

// Gives the window "main" the theme of `ui_theme`; errors are ignored.
void apply_window_theme(Shell& app, kr::core::UiTheme ui_theme);

// The stored `uiTheme` setting (its default when nothing is stored).
kr::core::UiTheme load_ui_theme();

// The script that reloads the page in its screensaver mode.
inline constexpr std::string_view screensaver_script =
    "window.location.replace(window.location.pathname + '?mode=screensaver')";

}  // namespace kr::app
