#pragma once
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kr/app/bridge/bridge.hpp"
#include "kr/app/platform/dialogs.hpp"
#include "kr/app/platform/opener.hpp"
#include "kr/app/platform/single_instance.hpp"
#include "kr/app/ui/app_context.hpp"
#include "kr/app/ui/asset_protocol.hpp"
#include "kr/core/model/error.hpp"

namespace kr::app {

enum class WindowTheme { Dark, Light, System };

// One window of the desktop web-view shell: a native window hosting exactly
// one web view of the same label. Calls run on the UI thread.
class ShellWindow {
 public:
  virtual ~ShellWindow() = default;
  virtual std::string_view label() const = 0;
  virtual kr::core::Result<void> set_theme(WindowTheme theme) = 0;
  virtual kr::core::Result<void> set_fullscreen(bool on) = 0;
  virtual kr::core::Result<void> set_always_on_top(bool on) = 0;
  // Runs `script` in the window's page (main frame).
  virtual kr::core::Result<void> eval(std::string_view script) = 0;
  // Hands the app event `event` to the page's listeners; `payload_json` is
  // one JSON value, the payload they receive.
  virtual kr::core::Result<void> emit(std::string_view event, std::string_view payload_json) = 0;
  virtual kr::core::Result<void> unminimize() = 0;
  virtual kr::core::Result<void> show() = 0;
  virtual kr::core::Result<void> set_focus() = 0;
};

// The running application, as the setup hook and callbacks see it.
class Shell {
 public:
  virtual ~Shell() = default;
  virtual ShellWindow* window(std::string_view label) = 0;
  // The opener facility, or null when none was registered.
  virtual Opener* opener() = 0;
};

// Called in the running instance, on the UI thread, when the program is
// started again: the second start's arguments and working folder.
using SecondInstanceFn = std::function<void(Shell& app, const std::vector<std::string>& args, const std::string& cwd)>;
using SetupFn = std::function<void(Shell& app)>;

// Assembles the shell: facilities, setup hook and command handler, then builds
// the application from the context and runs its event loop.
class ShellBuilder {
 public:
  virtual ~ShellBuilder() = default;
  // Native message boxes for the page's alert and confirm; file dialogs.
  virtual void add_dialogs(std::unique_ptr<Dialogs> dialogs) = 0;
  // Web, mail and telephone links opened by the system's handler.
  virtual void add_opener(std::unique_ptr<Opener> opener) = 0;
  virtual void add_single_instance(std::unique_ptr<SingleInstance> guard, SecondInstanceFn on_second_start) = 0;
  virtual void set_setup(SetupFn setup) = 0;
  virtual void set_invoke_handler(CommandHandler handler) = 0;
  // The local files the asset protocol may serve, asked anew per request.
  virtual void set_asset_scope(AssetScopeSource scope) = 0;
  // Builds the application and runs it until its last window closes. Returns
  // the exit code (0 also when a running instance took over this start); an
  // error when the application could not be built.
  virtual kr::core::Result<int> run(const AppContext& context) = 0;
};

std::unique_ptr<ShellBuilder> make_shell_builder();

}  // namespace kr::app
