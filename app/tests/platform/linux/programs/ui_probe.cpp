// A test-only UI: the real shell with a handler that answers "echo", prints
// every "report" call, gives canned replies to named commands and has a
// command row "emit_event" whose body (on a worker, as command bodies run)
// sends an app event to the page, and a page script run every 700 ms, so
// that tests can watch the bridge from outside.
// With --dispatch, every other name goes to the real command table, whose
// engine check starts ENGINE (the real executable) in place of the probe.
// With --online BASE CA, the maker's web service is BASE (an HTTPS stand-in
// whose certificate authority is the file CA, the only one trusted); with
// --update-site HOST KEY TEMP, releases come from HOST, are signed with the
// Ed25519 public key KEY (hex) and download into TEMP.
// With --loads, every step of the main page's loads is printed ("LOAD
// started URI" ... "LOAD finished URI", "LOAD failed URI" with the address
// that failed), as the web view reports it, before the shell's own handlers
// act on it.
//   kr_ui_probe [--screensaver] [--script JS] [--reply COMMAND=JSON]... [--dispatch ENGINE] [--loads]
//               [--online BASE CA] [--update-site HOST KEY TEMP]
#include <glib.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "kr/app/bridge/dispatcher.hpp"
#include "kr/app/commands/command_services.hpp"
#include "kr/app/online/http_client.hpp"
#include "kr/app/online/service_client.hpp"
#include "kr/app/platform/shell.hpp"
#include "kr/app/ui/ui.hpp"
#include "kr/core/update/signed_manifest.hpp"

namespace {

std::string g_script;
std::map<std::string, std::string> g_replies;
bool g_loads = false;

// An emission hook runs before every handler connected to the view, the
// shell's included, so a load the shell stops is still seen starting.
gboolean print_load(GSignalInvocationHint*, guint, const GValue* params, gpointer) {
  auto* view = WEBKIT_WEB_VIEW(g_value_get_object(&params[0]));
  const char* step = "other";
  switch (static_cast<WebKitLoadEvent>(g_value_get_enum(&params[1]))) {
    case WEBKIT_LOAD_STARTED:
      step = "started";
      break;
    case WEBKIT_LOAD_REDIRECTED:
      step = "redirected";
      break;
    case WEBKIT_LOAD_COMMITTED:
      step = "committed";
      break;
    case WEBKIT_LOAD_FINISHED:
      step = "finished";
      break;
  }
  const char* uri = webkit_web_view_get_uri(view);
  std::printf("LOAD %s %s\n", step, uri != nullptr ? uri : "");
  std::fflush(stdout);
  return TRUE;
}

gboolean print_failed_load(GSignalInvocationHint*, guint, const GValue* params, gpointer) {
  const char* uri = g_value_get_string(&params[2]);
  std::printf("LOAD failed %s\n", uri != nullptr ? uri : "");
  std::fflush(stdout);
  return TRUE;
}

void watch_loads() {
  g_type_class_ref(WEBKIT_TYPE_WEB_VIEW);  // its signals exist once the class does; kept for the run
  g_signal_add_emission_hook(g_signal_lookup("load-changed", WEBKIT_TYPE_WEB_VIEW), 0, print_load, nullptr, nullptr);
  g_signal_add_emission_hook(g_signal_lookup("load-failed", WEBKIT_TYPE_WEB_VIEW), 0, print_failed_load, nullptr,
                             nullptr);
}

class ProbeBuilder final : public kr::app::ShellBuilder {
 public:
  explicit ProbeBuilder(std::unique_ptr<kr::app::ShellBuilder> inner) : inner_(std::move(inner)) {}
  void add_dialogs(std::unique_ptr<kr::app::Dialogs> d) override { inner_->add_dialogs(std::move(d)); }
  void add_opener(std::unique_ptr<kr::app::Opener> o) override { inner_->add_opener(std::move(o)); }
  void add_single_instance(std::unique_ptr<kr::app::SingleInstance> g, kr::app::SecondInstanceFn fn) override {
    inner_->add_single_instance(
        std::move(g), [fn](kr::app::Shell& app, const std::vector<std::string>& args, const std::string& cwd) {
          std::printf("SECOND-START %zu\n", args.size());
          std::fflush(stdout);
          fn(app, args, cwd);
        });
  }
  void set_setup(kr::app::SetupFn setup) override {
    inner_->set_setup([setup](kr::app::Shell& app) {
      setup(app);
      if (g_loads) watch_loads();
      if (g_script.empty()) return;
      g_timeout_add(
          700,
          +[](gpointer data) -> gboolean {
            if (auto* w = kr::app::main_window(*static_cast<kr::app::Shell*>(data))) (void)w->eval(g_script);
            return G_SOURCE_CONTINUE;
          },
          &app);
    });
  }
  void set_invoke_handler(kr::app::CommandHandler h) override { inner_->set_invoke_handler(std::move(h)); }
  void set_asset_scope(kr::app::AssetScopeSource s) override { inner_->set_asset_scope(std::move(s)); }
  kr::core::Result<int> run(const kr::app::AppContext& ctx) override { return inner_->run(ctx); }

 private:
  std::unique_ptr<kr::app::ShellBuilder> inner_;
};

std::unique_ptr<kr::app::Dispatcher> g_dispatcher;

// The system's launcher, but "own executable" is the engine under test.
class EngineLauncher final : public kr::app::Launcher {
 public:
  explicit EngineLauncher(std::filesystem::path engine)
      : engine_(std::move(engine)), inner_(kr::app::make_launcher()) {}
  kr::core::Result<std::filesystem::path> own_executable() override { return engine_; }
  kr::core::Result<void> launch_detached(const std::filesystem::path& program,
                                         const std::vector<std::string>& args) override {
    return inner_->launch_detached(program, args);
  }

 private:
  std::filesystem::path engine_;
  std::unique_ptr<kr::app::Launcher> inner_;
};

kr::app::Dispatcher& probe_dispatcher() {
  static kr::app::Dispatcher* const dispatcher = [] {
    kr::app::CommandTable table;
    table.add({"emit_event",
               kr::app::CommandMode::async,
               {kr::app::text_arg("event"), kr::app::text_arg("payload")},
               [](kr::app::CommandContext& c) {
                 c.emit(c.args.get<std::string>("event"), c.args.get<std::string>("payload"));
                 return kr::app::reply_null();
               }});
    return new kr::app::Dispatcher(std::move(table));
  }();
  return *dispatcher;
}

bool probe_handler(kr::app::CommandCall& call) {
  if (probe_dispatcher().invoke(call)) return true;
  if (call.name == "echo") {
    call.reply.resolve(kr::core::json::write_compact(call.arguments));
    return true;
  }
  if (const auto canned = g_replies.find(call.name); canned != g_replies.end()) {
    call.reply.resolve(canned->second);
    return true;
  }
  if (call.name == "report") {
    std::printf("REPORT %s\n", kr::core::json::write_compact(call.arguments).c_str());
    std::fflush(stdout);
    call.reply.resolve("null");
    return true;
  }
  return g_dispatcher && g_dispatcher->invoke(call);
}

}  // namespace

int main(int argc, char** argv) {
  bool screensaver = false;
  std::optional<std::string> engine;
  std::optional<kr::app::online::UpdateSetup> update;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--screensaver" || a == "/s") screensaver = true;
    if (a == "--script" && i + 1 < argc) g_script = argv[++i];
    if (a == "--loads") g_loads = true;
    if (a == "--dispatch" && i + 1 < argc) engine = argv[++i];
    if (a == "--online" && i + 2 < argc) {
      kr::app::online::use_maker_web_base_for_tests(std::string(argv[i + 1]));
      kr::app::online::trust_only_ca_file_for_tests(std::filesystem::path(argv[i + 2]));
      i += 2;
    }
    if (a == "--update-site" && i + 3 < argc) {
      update.emplace();
      update->sites.download_host = argv[i + 1];
      update->sites.mirror_host = argv[i + 1];
      update->verifying_key = [key = kr::core::parse_update_verifying_key(argv[i + 2])] { return key; };
      update->temp_folder = argv[i + 3];
      i += 3;
    }
    if (a == "--reply" && i + 1 < argc) {
      const std::string spec = argv[++i];
      const auto eq = spec.find('=');
      if (eq != std::string::npos) g_replies[spec.substr(0, eq)] = spec.substr(eq + 1);
    }
  }
  if (engine) {
    auto services = kr::app::default_command_services();
    services.launcher = std::make_shared<EngineLauncher>(*engine);
    if (update) services.update = *update;
    g_dispatcher = std::make_unique<kr::app::Dispatcher>(kr::app::build_command_table(services));
  }
  ProbeBuilder builder(kr::app::make_shell_builder());
  const int code = kr::app::run_ui(screensaver, builder, probe_handler);
  std::printf("EXIT %d\n", code);
  return code;
}
