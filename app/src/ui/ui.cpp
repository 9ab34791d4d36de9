/*
 * Starts the desktop user interface: fills a shell builder with platform services and handlers,
 * builds the application context, then hands both to the builder's run. The stored theme and the
 * screensaver's window state are applied by the setup callback, which is registered before that
 * run. The helpers look the window up by the name "main" each time and do nothing when there is
 * none.
 */
#include "kr/app/ui/ui.hpp"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <utility>

#include "kr/app/bridge/dispatcher.hpp"
#include "kr/app/platform/dialogs.hpp"
#include "kr/app/platform/opener.hpp"
#include "kr/app/platform/single_instance.hpp"
#include "kr/app/ui/app_context.hpp"
#include "kr/core/platform/threads.hpp"
#include "kr/core/store/config_store.hpp"

namespace kr::app {

namespace {
// 8u << 20 is 8,388,608 bytes, the 8MiB that the thread error in run_ui names; change the two
// together.
constexpr std::size_t context_stack_bytes = 8u << 20;
}  // namespace

// Eyecare shares the light window theme. Dark leaves the switch and meets the final return, which
// also serves a value outside the enumeration.
WindowTheme window_theme_for(kr::core::UiTheme ui_theme) {
  switch (ui_theme) {
    case kr::core::UiTheme::light:
    case kr::core::UiTheme::eyecare:
      return WindowTheme::Light;
    case kr::core::UiTheme::system:
      return WindowTheme::System;
    case kr::core::UiTheme::dark:
      break;
  }
  return WindowTheme::Dark;
}

ShellWindow* main_window(Shell& app) { return app.window("main"); }

void apply_window_theme(Shell& app, kr::core::UiTheme ui_theme) {
  if (ShellWindow* w = main_window(app)) (void)w->set_theme(window_theme_for(ui_theme));
}

kr::core::UiTheme load_ui_theme() { return kr::core::load_config_locked().settings.ui_theme; }

void setup_ui(bool screensaver, Shell& app) {
  apply_window_theme(app, load_ui_theme());
  // The theme above applies in both modes; the rest is for the screensaver alone.
  if (!screensaver) return;
  ShellWindow* w = main_window(app);
  if (w == nullptr) return;
  // Each step is tried even when the one before failed.
  (void)w->set_fullscreen(true);
  (void)w->set_always_on_top(true);
  (void)w->eval(screensaver_script);
}

void focus_main_window(Shell& app, const std::vector<std::string>&, const std::string&) {
  ShellWindow* w = main_window(app);
  if (w == nullptr) return;
  (void)w->unminimize();
  (void)w->show();
  (void)w->set_focus();
}

int run_ui(bool screensaver, ShellBuilder& builder, CommandHandler handler) {
  builder.add_dialogs(make_dialogs());
  builder.add_opener(make_opener());
  builder.add_single_instance(make_single_instance(), focus_main_window);
  builder.set_setup([screensaver](Shell& app) { setup_ui(screensaver, app); });
  builder.set_invoke_handler(std::move(handler));
  builder.set_asset_scope(library_asset_scope);

  // Empty until the thread stores its result here. The reads below rely on the thread having been
  // joined by the time the helper returns.
  std::optional<kr::core::Result<AppContext>> context;
  if (!kr::core::platform::run_joined_thread(context_stack_bytes, [&context] { context = build_app_context(); })) {
    throw std::runtime_error("unable to create thread with 8MiB stack");
  }
  // A context that cannot be built ends the process with status 101, while a failed thread start
  // or a failed run throws to the caller.
  if (!*context) {
    std::fprintf(stderr, "Korvendal: cannot build the application context: %s\n", (*context).error().message.c_str());
    std::exit(101);
  }
  auto code = builder.run(**context);
  if (!code) throw std::runtime_error("error while running Korvendal");
  return *code;
}

int run_ui(bool screensaver) {
  auto builder = make_shell_builder();
  return run_ui(screensaver, *builder, invoke_handler);
}

}  // namespace kr::app
