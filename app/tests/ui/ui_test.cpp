// UI start-up over a fake shell: what is registered, in which order, and what
// the setup hook and the second-start callback ask of the window.
#include "kr/app/ui/ui.hpp"

#include <gtest/gtest.h>

#include "kr/core/model/version.hpp"
#include "kr/testing/run_program.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using kr::app::WindowTheme;

// The setup hook reads the stored configuration: keep it in a folder of our own.
const kr::testing::TempDir& data_home() {
  // Constructed before the setenv below, which needs its path, and kept until the program exits.
  static const kr::testing::TempDir dir;
  static const bool set = setenv("XDG_DATA_HOME", dir.path().c_str(), 1) == 0;
  (void)set;
  return dir;
}
// Forces the folder and the variable into place during static initialisation, before a test can
// read the configuration. The comma operator drops the reference and leaves true.
const bool isolated = (data_home(), true);
using kr::core::Result;

// Records each request as a short string, so a test can compare the whole sequence at once. A
// request listed in `failing` is still recorded before its error is returned, which shows that the
// code under test tried it and whether it went on afterwards.
class FakeWindow final : public kr::app::ShellWindow {
 public:
  std::vector<std::string> calls;
  std::set<std::string> failing;  // calls that report an error

  std::string_view label() const override { return "main"; }
  Result<void> set_theme(WindowTheme theme) override {
    return record(theme == WindowTheme::Dark    ? "theme:dark"
                  : theme == WindowTheme::Light ? "theme:light"
                                                : "theme:system");
  }
  Result<void> set_fullscreen(bool on) override { return record(on ? "fullscreen" : "windowed"); }
  Result<void> set_always_on_top(bool on) override { return record(on ? "topmost" : "not-topmost"); }
  Result<void> eval(std::string_view script) override { return record("eval:" + std::string(script)); }
  // Only the event's name is recorded; the payload is dropped.
  Result<void> emit(std::string_view event, std::string_view) override { return record("emit:" + std::string(event)); }
  Result<void> unminimize() override { return record("unminimize"); }
  Result<void> show() override { return record("show"); }
  Result<void> set_focus() override { return record("focus"); }

 private:
  Result<void> record(std::string call) {
    // The key is the part before the first colon: "theme:dark" fails under "theme". Without a
    // colon, find returns npos and the whole string is the key, as for "fullscreen". It is copied
    // out before the call is moved into the list.
    const std::string key = call.substr(0, call.find(':'));
    calls.push_back(std::move(call));
    if (failing.contains(key)) return kr::core::fail("refused");
    return {};
  }
};

// Has one window, labelled "main". Clearing `has_main` makes the lookup return null, which stands
// for a shell whose window does not exist.
class FakeShell final : public kr::app::Shell {
 public:
  FakeWindow main;
  bool has_main = true;
  kr::app::ShellWindow* window(std::string_view label) override {
    return has_main && label == "main" ? &main : nullptr;
  }
  kr::app::Opener* opener() override { return nullptr; }
};

// Compared character for character with what the setup hook evaluates, so a change to that script
// must be made here too.
const std::string screensaver_eval = "eval:window.location.replace(window.location.pathname + '?mode=screensaver')";

TEST(WindowTheme, FollowsTheStoredUiTheme) {
  using kr::core::UiTheme;
  const std::pair<UiTheme, WindowTheme> cases[] = {
      {UiTheme::dark, WindowTheme::Dark},
      {UiTheme::light, WindowTheme::Light},
      {UiTheme::eyecare, WindowTheme::Light},
      {UiTheme::system, WindowTheme::System},
  };
  for (const auto& [ui, theme] : cases) EXPECT_EQ(kr::app::window_theme_for(ui), theme);

  FakeShell app;
  kr::app::apply_window_theme(app, UiTheme::eyecare);
  EXPECT_EQ(app.main.calls, std::vector<std::string>{"theme:light"});
  app.has_main = false;
  // Would dereference null here if the missing window were not handled.
  kr::app::apply_window_theme(app, UiTheme::dark);  // no window: nothing to do
}

// The first half needs a data folder without a config.json, the second writes one that holds
// nothing but the theme. Both rely on the private data folder set up at start.
TEST(SetupUi, NormalStartOnlySetsTheStoredTheme) {
  FakeShell app;
  kr::app::setup_ui(false, app);
  EXPECT_EQ(app.main.calls, std::vector<std::string>{"theme:dark"});  // nothing stored yet

  const std::filesystem::path folder = std::filesystem::path(data_home().path()) / "Korvendal";
  std::filesystem::create_directories(folder);
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before setup_ui reads it.
  std::ofstream(folder / "config.json") << R"({"settings": {"uiTheme": "eyecare"}})";
  FakeShell again;
  kr::app::setup_ui(false, again);
  EXPECT_EQ(again.main.calls, std::vector<std::string>{"theme:light"});
  // Later tests in this process expect the dark default, so the stored theme must not stay behind.
  std::filesystem::remove(folder / "config.json");
}

// Each set names the steps that report an error. The expected list is the same for all of them: a
// refused theme or full-screen request must not keep the window from reaching the screensaver
// page.
TEST(SetupUi, ScreensaverGoesFullScreenTopmostThenToItsPageWhateverFails) {
  const std::vector<std::set<std::string>> failures = {{},
                                                       {"theme"},
                                                       {"fullscreen"},
                                                       {"topmost"},
                                                       {"fullscreen", "topmost"},
                                                       {"theme", "fullscreen", "topmost", "eval"}};
  for (const auto& failing : failures) {
    FakeShell app;
    app.main.failing = failing;
    kr::app::setup_ui(true, app);
    // The extra parentheses keep the commas inside the braces from being taken as macro arguments.
    EXPECT_EQ(app.main.calls, (std::vector<std::string>{"theme:dark", "fullscreen", "topmost", screensaver_eval}))
        << failing.size() << " failing steps";
  }
  FakeShell none;
  none.has_main = false;
  kr::app::setup_ui(true, none);  // no window: nothing to do
  EXPECT_TRUE(none.main.calls.empty());
}

TEST(FocusMainWindow, RestoresShowsAndFocusesWhateverFails) {
  for (const auto& failing : std::vector<std::set<std::string>>{{}, {"unminimize"}, {"unminimize", "show"}}) {
    FakeShell app;
    app.main.failing = failing;
    // The second start's arguments and folder are passed on, but the calls expected are the same
    // three whatever they hold.
    kr::app::focus_main_window(app, {"korvendal", "/s"}, "/tmp");
    EXPECT_EQ(app.main.calls, (std::vector<std::string>{"unminimize", "show", "focus"}));
  }
}

// Stands in for the real shell builder: it notes the order in which parts are added and keeps the
// callbacks, so a test can fire them itself after run_ui has returned. The dialogs, opener and
// guard are only checked for null and are destroyed when the add call returns.
class FakeBuilder final : public kr::app::ShellBuilder {
 public:
  std::vector<std::string> order;
  kr::app::SecondInstanceFn second;
  kr::app::SetupFn setup;
  kr::app::CommandHandler handler;
  kr::app::AppContext context;
  // What run() returns; a test sets an error here to act out a failed start.
  Result<int> outcome = 0;

  void add_dialogs(std::unique_ptr<kr::app::Dialogs> d) override { order.push_back(d ? "dialogs" : "no dialogs"); }
  void add_opener(std::unique_ptr<kr::app::Opener> o) override { order.push_back(o ? "opener" : "no opener"); }
  void add_single_instance(std::unique_ptr<kr::app::SingleInstance> g, kr::app::SecondInstanceFn fn) override {
    order.push_back(g ? "single-instance" : "no guard");
    second = std::move(fn);
  }
  void set_setup(kr::app::SetupFn fn) override {
    order.push_back("setup");
    setup = std::move(fn);
  }
  void set_invoke_handler(kr::app::CommandHandler h) override {
    order.push_back("handler");
    handler = std::move(h);
  }
  void set_asset_scope(kr::app::AssetScopeSource) override { order.push_back("asset-scope"); }
  Result<int> run(const kr::app::AppContext& ctx) override {
    order.push_back("run");
    // Copied, because the test reads it after run_ui has returned.
    context = ctx;
    return outcome;
  }
};

// Returning false means the command is not known here, and the reply is then left untouched. The
// payload is JSON text, hence the quoted true.
bool answer_ping(kr::app::CommandCall& call) {
  if (call.name != "ping") return false;
  call.reply.resolve("true");
  return true;
}

// Runs once for each start mode. The order and the context must be the same in both; only what the
// stored setup hook does differs.
TEST(RunUi, AssemblesTheShellInOrderAndRunsItWithTheContext) {
  for (const bool screensaver : {false, true}) {
    FakeBuilder builder;
    EXPECT_EQ(kr::app::run_ui(screensaver, builder, answer_ping), 0);
    EXPECT_EQ(builder.order, (std::vector<std::string>{"dialogs", "opener", "single-instance", "setup", "handler",
                                                       "asset-scope", "run"}));
    const auto& w = builder.context.window;
    EXPECT_EQ(builder.context.product_name, "Korvendal");
    EXPECT_EQ(builder.context.version, kr::core::program_version);
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.title, "Korvendal");
    EXPECT_EQ(w.page, "index.html");
    EXPECT_EQ((std::pair{w.width, w.height}), (std::pair{1240, 800}));
    EXPECT_EQ((std::pair{w.min_width, w.min_height}), (std::pair{900, 620}));
    EXPECT_NE(builder.context.content_security_policy.find("object-src 'none'"), std::string::npos);
    // One permitted and one refused window command show that the access list is filled and does
    // not simply allow everything.
    EXPECT_TRUE(builder.context.access.allows("plugin:window|close"));
    EXPECT_FALSE(builder.context.access.allows("plugin:window|set_size"));
    // The package's icon files are in the tree; the window's sizes are PNGs of their stated size.
    EXPECT_EQ(builder.context.bundle_icons.size(), 6u);
    for (const auto& icon : builder.context.bundle_icons) {
      EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::path(KR_SOURCE_DIR) / "app" / icon)) << icon;
    }
    std::vector<int> sizes;
    for (const auto& icon : builder.context.window_icons) {
      sizes.push_back(icon.size);
      // Stops the test before the reads below could run past the end: the last one touches byte
      // 23.
      ASSERT_GT(icon.png.size(), 24u);
      constexpr std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
      EXPECT_TRUE(std::equal(std::begin(signature), std::end(signature), icon.png.begin()));
      // PNG stores its numbers with the highest byte first: the bytes 0, 0, 1, 0 give 1 << 8,
      // which is 256.
      const auto be32 = [&](std::size_t at) {
        return (icon.png[at] << 24) | (icon.png[at + 1] << 16) | (icon.png[at + 2] << 8) | icon.png[at + 3];
      };
      // The 8-byte signature, the 4-byte chunk length and the 4-byte chunk type come first, so the
      // width starts at byte 16 and the height at byte 20.
      EXPECT_EQ((std::pair{be32(16), be32(20)}), (std::pair{icon.size, icon.size}));  // IHDR width, height
    }
    EXPECT_EQ(sizes, (std::vector<int>{32, 128, 256}));

    // The setup hook carries the screensaver flag captured at start.
    FakeShell app;
    builder.setup(app);
    // A screensaver start makes four calls: theme, full screen, topmost and the page change. A
    // normal start only sets the theme.
    EXPECT_EQ(app.main.calls.size(), screensaver ? 4u : 1u);

    // A second start brings the window back.
    FakeShell running;
    builder.second(running, {"korvendal"}, "/");
    EXPECT_EQ(running.main.calls, (std::vector<std::string>{"unminimize", "show", "focus"}));

    // The handler given is the one the shell calls.
    kr::app::CommandCall known{"ping", kr::core::json::Value::object(),
                               kr::app::ReplyChannel("ping", [](bool, std::string) {}), nullptr};
    kr::app::CommandCall unknown{"pong", kr::core::json::Value::object(),
                                 kr::app::ReplyChannel("pong", [](bool, std::string) {}), nullptr};
    EXPECT_TRUE(builder.handler(known));
    EXPECT_FALSE(builder.handler(unknown));
    // A refused command must stay unanswered, so that whoever called the handler can still reply
    // to it.
    EXPECT_FALSE(unknown.reply.answered());
  }
}

// The error from run() has to come out of run_ui as an exception. Its text is the fixed one
// checked below, not the reason the builder gave.
TEST(RunUi, FailsFatallyWhenTheAppCannotBeBuilt) {
  FakeBuilder broken;
  broken.outcome = kr::core::fail("cannot open the display");
  try {
    kr::app::run_ui(false, broken, answer_ping);
    // Without this the test would pass when run_ui returns normally.
    ADD_FAILURE() << "no fatal error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "error while running Korvendal");
  }
}

}  // namespace
