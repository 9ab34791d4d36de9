// The shell's builder: facilities, single-instance guard and set-up, then the
// GTK main loop.
#include "platform/linux/shell/shell.hpp"

#include <cstdio>
#include <fstream>

#include "kr/app/platform/single_instance.hpp"
#include "kr/core/platform/known_folders.hpp"
#include "kr/core/store/data_dirs.hpp"

namespace kr::app {

namespace linux_shell {

namespace {

// The kernel separates the arguments with NUL bytes, so "app\0--engine\0" gives "app" and
// "--engine", the program name included. If the file cannot be read the list is empty.
std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  std::string arg;
  while (std::getline(in, arg, '\0')) args.push_back(arg);
  return args;
}

}  // namespace

// Builds the web context, then what the page relies on, then the window. The order matters: the
// window is given the context and the content object, so schemes and script bridge are set up
// before it exists. An error stops the steps after it.
Result<void> LinuxShell::create(const AppContext& ctx) {
  csp_ = ctx.content_security_policy;
  access_ = ctx.access;
  const fs::path base =
      kr::core::platform::local_app_data_dir().value_or(kr::core::data_dir().parent_path()) / ctx.identifier;
  // Cookies, storage and cache go under a folder named by the identifier. The null ends the
  // property list.
  GRef<WebKitWebsiteDataManager> data(webkit_website_data_manager_new("base-data-directory", (base / "webview").c_str(),
                                                                      "base-cache-directory",
                                                                      (base / "webview-cache").c_str(), nullptr));
  web_context_.reset(webkit_web_context_new_with_website_data_manager(data.get()));
  if (!web_context_) return kr::core::fail("cannot create the web context");

  register_uri_schemes();
  if (auto bridge = add_script_bridge(); !bridge) return bridge;

  auto window = std::make_unique<LinuxWindow>(*this, ctx, web_context_.get(), content_.get());
  ++open_windows_;
  windows_.emplace(ctx.window.label, std::move(window));
  return {};
}

// Collects the facilities and callbacks, then run uses them once. The dialogs, opener, handler and
// scope go straight into the shell; the guard and set-up function wait here until run, so they
// have to be added before it.
class LinuxShellBuilder final : public ShellBuilder {
 public:
  void add_dialogs(std::unique_ptr<Dialogs> dialogs) override { shell_->dialogs = std::move(dialogs); }
  void add_opener(std::unique_ptr<Opener> opener) override { shell_->opener_facility = std::move(opener); }
  void add_single_instance(std::unique_ptr<SingleInstance> guard, SecondInstanceFn on_second_start) override {
    guard_ = std::move(guard);
    on_second_start_ = std::move(on_second_start);
  }
  void set_setup(SetupFn setup) override { setup_ = std::move(setup); }
  void set_invoke_handler(CommandHandler handler) override { shell_->handler = std::move(handler); }
  void set_asset_scope(AssetScopeSource scope) override { shell_->scope_source = std::move(scope); }

  Result<int> run(const AppContext& context) override {
    // Comes before GTK starts, so a second start hands its arguments and folder to the running
    // instance and leaves without opening a display.
    if (guard_) {
      std::error_code ec;
      const std::string cwd = fs::current_path(ec).string();
      // The guard keeps this callback. A weak pointer lets it do nothing once the shell is gone,
      // instead of keeping the shell alive.
      std::weak_ptr<LinuxShell> weak = shell_;
      auto held =
          guard_->acquire(context.identifier, own_arguments(), cwd,
                          [weak, cb = on_second_start_](const std::vector<std::string>& args, const std::string& dir) {
                            if (auto shell = weak.lock(); shell && cb) cb(*shell, args, dir);
                          });
      // Three outcomes: true goes on as the first instance, false ends with exit code 0, and an
      // error is only printed, so a broken guard does not stop the program from starting.
      if (held && !*held) return 0;  // the running instance took over
      if (!held) std::fprintf(stderr, "Korvendal: single-instance guard: %s\n", held.error().message.c_str());
    }
    if (!gtk_init_check(nullptr, nullptr)) return kr::core::fail("cannot open the display");
    if (auto made = shell_->create(context); !made) return std::unexpected(made.error());
    // Runs after create, so the set-up function finds the window in place, and before the main
    // loop, so no events have been handled by that loop yet.
    if (setup_) setup_(*shell_);
    // Blocks until something calls gtk_main_quit. The guard is a member, so it stays held all that
    // time.
    gtk_main();
    return 0;
  }

 private:
  std::shared_ptr<LinuxShell> shell_ = std::make_shared<LinuxShell>();
  std::unique_ptr<SingleInstance> guard_;
  SecondInstanceFn on_second_start_;
  SetupFn setup_;
};

}  // namespace linux_shell

std::unique_ptr<ShellBuilder> make_shell_builder() { return std::make_unique<linux_shell::LinuxShellBuilder>(); }

}  // namespace kr::app
