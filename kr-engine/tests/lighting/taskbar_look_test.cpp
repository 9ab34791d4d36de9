// The taskbar look over a stand-in shell: the policy each style gives, the
// saved policies and their restore, the refusals the system can make, and
// the taskbar rectangle a monitor gets.
#include "kr/engine/lighting/taskbar_look.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>

#include <fmt/format.h>

#include "kr/testing/run_program.hpp"
#include "support/log_capture.hpp"

namespace kr::engine {
namespace {

namespace fs = std::filesystem;
using kr::core::TaskbarStyle;

// Taskbar windows with their policies; every call is noted.
class FakeShell final : public TaskbarShell {
 public:
  // `rect` stays empty for a window whose rectangle cannot be read. `policy` is what the window
  // currently shows, so a test can check the outcome as well as the calls.
  struct Bar {
    TaskbarWindow window;
    AccentPolicy policy;
    bool visible = true;
    std::optional<WindowRect> rect;
  };
  std::vector<Bar> bars;
  // The first flag offers the call that writes an accent, the second the one that reads it.
  CompositionCalls calls_offered{true, true};
  bool refuse_acrylic = false;
  std::vector<std::string> calls;

  // The pointer leads into `bars` and is valid only until that vector changes. The overrides below
  // use it without a null check, so the code under test may ask only about windows a test has
  // listed.
  Bar* bar(TaskbarWindow w) {
    for (auto& b : bars)
      if (b.window == w) return &b;
    return nullptr;
  }
  // Keeps the order of `bars`, which therefore fixes the order in which calls are expected in the
  // tests.
  std::vector<TaskbarWindow> find_taskbar_windows() override {
    std::vector<TaskbarWindow> out;
    for (const auto& b : bars) out.push_back(b.window);
    return out;
  }
  CompositionCalls load_window_composition_attribute() override { return calls_offered; }
  std::optional<AccentPolicy> get_window_accent(TaskbarWindow w) override {
    calls.push_back(fmt::format("get {}", w));
    return bar(w)->policy;
  }
  // The call is noted before it can be refused, so a failed attempt also appears in `calls`, while
  // `policy` changes only on success.
  bool set_window_accent(TaskbarWindow w, const AccentPolicy& p) override {
    calls.push_back(
        fmt::format("set {} {},{},{:#010x},{}", w, p.accent_state, p.accent_flags, p.gradient_color, p.animation_id));
    if (refuse_acrylic && p.accent_state == accent_acrylic_blur_behind) return false;
    bar(w)->policy = p;
    return true;
  }
  bool is_window_visible(TaskbarWindow w) override { return bar(w)->visible; }
  std::optional<WindowRect> window_rect(TaskbarWindow w) override { return bar(w)->rect; }
  void notify_look_changed(TaskbarWindow w) override { calls.push_back(fmt::format("notify {}", w)); }
};

// The colour is stored as 0x00BBGGRR, so #1e293b becomes 0x3B291E, and the alpha goes into the top
// byte. Opacity scales a ceiling that differs by style: 230 (0xE6) for transparent, 245 (0xF5) for
// acrylic and 235 (0xEB) for blur. Solid ignores opacity and uses 255.
TEST(TaskbarAccentPolicy, EachStyleAndOpacity) {
  constexpr std::uint32_t colour = 0x003B291E;  // #1e293b
  struct Case {
    TaskbarStyle style;
    float opacity;
    bool transparency_on;
    std::optional<AccentPolicy> want;
  };
  // NaN passes through an ordinary clamp unchanged, so it needs a case of its own. It must act
  // like opacity 0, which for blur means alpha 1.
  const float nan = std::nanf("");
  const Case cases[] = {
      {TaskbarStyle::system, 1.0f, true, std::nullopt},
      {TaskbarStyle::transparent, 1.0f, true, AccentPolicy{2, 2, 0xE63B291E, 0}},
      {TaskbarStyle::transparent, 0.02f, true, AccentPolicy{2, 2, 0x053B291E, 0}},  // alpha 5 keeps the colour
      {TaskbarStyle::transparent, 0.01f, true, AccentPolicy{2, 2, 0, 0}},           // alpha 2: no colour at all
      {TaskbarStyle::transparent, 0.5f, false, std::nullopt},                       // would show a black bar
      {TaskbarStyle::acrylic, 0.0f, true, AccentPolicy{4, 2, 0x013B291E, 0}},       // never alpha 0
      {TaskbarStyle::acrylic, 1.0f, true, AccentPolicy{4, 2, 0xF53B291E, 0}},
      {TaskbarStyle::acrylic, 7.0f, true, AccentPolicy{4, 2, 0xF53B291E, 0}},    // opacity clamped first
      {TaskbarStyle::acrylic, 0.65f, false, AccentPolicy{1, 2, 0xFF3B291E, 0}},  // solid without transparency
      {TaskbarStyle::blur, 1.0f, true, AccentPolicy{3, 2, 0xEB3B291E, 0}},
      {TaskbarStyle::blur, -1.0f, true, AccentPolicy{3, 2, 0x013B291E, 0}},
      {TaskbarStyle::blur, nan, true, AccentPolicy{3, 2, 0x013B291E, 0}},
      {TaskbarStyle::blur, 0.5f, false, AccentPolicy{1, 2, 0xFF3B291E, 0}},
      {TaskbarStyle::solid, 0.0f, true, AccentPolicy{1, 2, 0xFF3B291E, 0}},
      {TaskbarStyle::transparent, 0.5f, true, AccentPolicy{2, 2, 0x733B291E, 0}},  // 115 = round(0.5 x 230)
  };
  // The message prints style, opacity and the transparency switch, since together these identify
  // the failing row.
  for (const auto& c : cases) {
    EXPECT_EQ(taskbar_accent_policy(c.style, colour, c.opacity, c.transparency_on), c.want)
        << static_cast<int>(c.style) << ' ' << c.opacity << ' ' << c.transparency_on;
  }
}

// Gives each test a registry file of its own, two taskbars and one look over them. Window 100
// starts with a policy unlike those the styles produce, so a correct restore can be told from a
// reset. Window 200 starts at all zero.
class TaskbarLookTest : public ::testing::Test {
 protected:
  TaskbarLookTest() {
    shell.bars = {{100, {4, 0, 0x11223344, 7}, true, {}}, {200, {}, true, {}}};
    // The log capture is shared by the whole test program, so lines from an earlier test would
    // spoil the count of warnings.
    test::LogCapture::instance().clear();
  }
  // Each call opens a new store on the same file. A value written through one store therefore
  // reaches the look through the file and not through a shared object.
  kr::core::RegistryStore registry() const { return kr::core::RegistryStore(fs::path(dir.path()) / "registry.json"); }
  // Returns void because ASSERT_TRUE leaves the function with a plain return.
  void set_transparency(std::uint32_t v) const {
    ASSERT_TRUE(registry().set(registry_personalize_key, registry_enable_transparency, kr::core::RegistryValue(v)));
  }

  // Must stay above `look`: members are built in the order they are declared, and building `look`
  // calls `registry()`, which needs this path. `shell` must come before `look` for the same
  // reason.
  kr::testing::TempDir dir;
  FakeShell shell;
  ShellTaskbarLook look{shell, registry()};
};

// Follows one full round: change, change again, restore, restore again, then a new change. The
// colour #102030 appears as 302010 because blue comes first. Solid takes alpha 0xff despite the
// opacity of 0.5, and blur takes 0xeb.
TEST_F(TaskbarLookTest, TheFirstChangeIsSavedAndComesBack) {
  look.apply_taskbar_look(TaskbarStyle::solid, "#102030", 0.5f);
  look.apply_taskbar_look(TaskbarStyle::blur, "#102030", 1.0f);
  // Stays true over any number of changes and drops back only with the restore.
  EXPECT_TRUE(look.applied());
  EXPECT_EQ(shell.calls,
            (std::vector<std::string>{"get 100", "set 100 1,2,0xff302010,0", "get 200", "set 200 1,2,0xff302010,0",
                                      "set 100 3,2,0xeb302010,0", "set 200 3,2,0xeb302010,0"}))
      << "each window is read once, before its first change";
  // Cleared so that the next comparison holds just the calls of the restore. A notify follows each
  // restored window, while the changes above sent none.
  shell.calls.clear();
  look.apply_taskbar_look(TaskbarStyle::system, "#102030", 1.0f);
  EXPECT_FALSE(look.applied());
  // The policy from before the first change; a saved state 0 becomes all zero.
  EXPECT_EQ(shell.calls, (std::vector<std::string>{"set 100 4,0,0x11223344,7", "notify 100", "set 200 0,0,0x00000000,0",
                                                   "notify 200"}));
  shell.calls.clear();
  look.apply_taskbar_look(TaskbarStyle::system, "#102030", 1.0f);
  EXPECT_TRUE(shell.calls.empty()) << "nothing was changed, so nothing is sent";

  // A later change saves afresh: the restored look is the saved one now.
  shell.bars[0].policy = {1, 0, 0xFF000000, 0};
  // If the first saved policy had been kept, the restore would bring back state 4 from the start
  // of the test and not the state 1 set just above.
  look.apply_taskbar_look(TaskbarStyle::solid, "#000000", 1.0f);
  look.apply_taskbar_look(TaskbarStyle::system, "", 0);
  EXPECT_EQ(shell.bars[0].policy, (AccentPolicy{1, 0, 0xFF000000, 0}));
}

// Saving goes window by window. On the second change window 300 is read for the first time, while
// window 100 must not be read again: by then it shows the solid look, and saving that would lose
// the original.
TEST_F(TaskbarLookTest, ATaskbarMadeAfterTheFirstChangeIsSavedOnTheNext) {
  shell.bars.pop_back();
  look.apply_taskbar_look(TaskbarStyle::solid, "#abc", 1.0f);
  shell.bars.push_back({300, {3, 2, 0x80000000, 0}, true, {}});
  look.apply_taskbar_look(TaskbarStyle::solid, "#abc", 1.0f);
  look.apply_taskbar_look(TaskbarStyle::system, "#abc", 1.0f);
  EXPECT_EQ(shell.bars[0].policy, (AccentPolicy{4, 0, 0x11223344, 7}));
  EXPECT_EQ(shell.bars[1].policy, (AccentPolicy{3, 2, 0x80000000, 0}));
}

// Three separate ways for the system to withhold something: it refuses one accent state, it does
// not offer a call, or there is no taskbar at all.
TEST_F(TaskbarLookTest, RefusalsAndMissingCalls) {
  // Acrylic refused: blur with the same flags and colour.
  shell.refuse_acrylic = true;
  shell.bars.pop_back();
  look.apply_taskbar_look(TaskbarStyle::acrylic, "#ff0000", 1.0f);
  // The second attempt keeps the alpha of acrylic, 0xf5, and does not take the 0xeb that blur
  // would get when chosen as a style.
  EXPECT_EQ(shell.calls, (std::vector<std::string>{"get 100", "set 100 4,2,0xf50000ff,0", "set 100 3,2,0xf50000ff,0"}));
  EXPECT_EQ(shell.bars[0].policy, (AccentPolicy{3, 2, 0xF50000FF, 0}));

  // Without the read call nothing is saved, so a restore disables the accent.
  FakeShell no_get;
  no_get.bars = {{1, {4, 0, 0x11223344, 0}, true, {}}};
  // Writing works and reading does not. The look is applied all the same, but there is no original
  // to return to, so the restore writes the all-zero policy.
  no_get.calls_offered = {true, false};
  ShellTaskbarLook blind(no_get, registry());
  blind.apply_taskbar_look(TaskbarStyle::solid, "#000000", 1.0f);
  blind.apply_taskbar_look(TaskbarStyle::system, "", 0);
  EXPECT_EQ(no_get.bars[0].policy, AccentPolicy{});

  // Without the write call, or without any taskbar, nothing happens at all.
  FakeShell none;
  none.calls_offered = {false, false};
  none.bars = {{1, {}, true, {}}};
  ShellTaskbarLook unavailable(none, registry());
  unavailable.apply_taskbar_look(TaskbarStyle::solid, "#000000", 1.0f);
  // `applied` tells whether a window was really changed, not whether a style was asked for. If it
  // were true here, a later restore would have work to do with nothing to undo.
  EXPECT_FALSE(unavailable.applied());
  EXPECT_TRUE(none.calls.empty());
  FakeShell empty;
  ShellTaskbarLook nothing(empty, registry());
  nothing.apply_taskbar_look(TaskbarStyle::solid, "#000000", 1.0f);
  EXPECT_FALSE(nothing.applied());
}

// The registry value is looked up on each change: the loop at the end rewrites it and the same
// `look` object follows. With transparency off, acrylic becomes state 1 with full alpha, the same
// result as solid.
TEST_F(TaskbarLookTest, TransparencyOffTurnsStylesSolidAndSkipsTransparent) {
  set_transparency(0);
  look.apply_taskbar_look(TaskbarStyle::acrylic, "#102030", 0.5f);
  EXPECT_EQ(shell.bars[0].policy, (AccentPolicy{1, 2, 0xFF302010, 0}));
  // Transparent is refused with a warning, and the earlier look is put back.
  look.apply_taskbar_look(TaskbarStyle::transparent, "#102030", 0.5f);
  // The call counts as a restore and not as a change, so the saved policies are used up.
  EXPECT_FALSE(look.applied());
  EXPECT_EQ(shell.bars[0].policy, (AccentPolicy{4, 0, 0x11223344, 7}));
  EXPECT_EQ(test::LogCapture::instance().count("[WARN] [kr_engine::platform::windows::desktop] "
                                               "系统已关闭透明效果，跳过全透明任务栏覆写以避免 Windows 任务栏变黑"),
            1u);
  // Only a readable 0 counts as off.
  for (const kr::core::RegistryValue& v : {kr::core::RegistryValue(std::uint32_t{1}), kr::core::RegistryValue("0")}) {
    // A number 1 and the text "0" both leave transparency on. Taking the text for a zero would
    // switch the style off because of a value of the wrong type.
    ASSERT_TRUE(registry().set(registry_personalize_key, registry_enable_transparency, v));
    look.apply_taskbar_look(TaskbarStyle::transparent, "#102030", 1.0f);
    EXPECT_EQ(shell.bars[0].policy.accent_state, accent_transparent_gradient);
  }
}

// Dropping the saved policies sends nothing to the windows. After it the look behaves as if it had
// never changed anything, so a restore has no window to write to.
TEST_F(TaskbarLookTest, ForgettingDropsTheSavedPolicies) {
  look.apply_taskbar_look(TaskbarStyle::solid, "#102030", 0.5f);
  look.forget_saved_taskbar_state();
  EXPECT_FALSE(look.applied());
  shell.calls.clear();
  look.apply_taskbar_look(TaskbarStyle::system, "", 0);
  EXPECT_TRUE(shell.calls.empty()) << "the old windows are gone; nothing to put back";
}

// The result is the overlap of bar and monitor, in fractions of the monitor's size and counted
// from its own corner. An overlap 2 px high or 48 px wide is too small, while 12 px high or 64 px
// wide is enough.
TEST(TaskbarRectOnMonitor, OverlapThresholdsAndOrder) {
  FakeShell shell;
  const auto rect_for = [&](std::vector<FakeShell::Bar> bars, std::int32_t x, std::int32_t y, std::uint32_t w,
                            std::uint32_t h) {
    // Replaces the bars of the previous case, so no window is carried over from one row to the
    // next.
    shell.bars = std::move(bars);
    return taskbar_rect_on_monitor(shell, x, y, w, h);
  };
  // Left, top, right, bottom: a bar 48 px high at the foot of a 1920 x 1080 monitor. Seen from a
  // monitor that starts at x = 1920 it has no overlap, which the "other monitor" row relies on.
  const WindowRect bottom{0, 1032, 1920, 1080};
  // `x` and `y` place the monitor on the virtual desktop and can be negative. With x = -1280 and a
  // bar that also begins at -1280, the wanted left edge is 0. A bar from -100 to 3000 is cut to
  // 0..1920 and so has width 1, not more. A monitor of zero width must give no result, because its
  // size is the divisor.
  struct Case {
    const char* what;
    std::vector<FakeShell::Bar> bars;
    std::int32_t x, y;
    std::uint32_t w, h;
    std::optional<UnitRect> want;
  };
  const Case cases[] = {
      {"bottom taskbar", {{1, {}, true, bottom}}, 0, 0, 1920, 1080, UnitRect{0, 1032.0f / 1080, 1, 48.0f / 1080}},
      {"monitor of zero width", {{1, {}, true, bottom}}, 0, 0, 0, 1080, std::nullopt},
      {"hidden taskbar", {{1, {}, false, bottom}}, 0, 0, 1920, 1080, std::nullopt},
      {"no rectangle", {{1, {}, true, std::nullopt}}, 0, 0, 1920, 1080, std::nullopt},
      {"auto-hidden: 2 px showing", {{1, {}, true, WindowRect{0, 1078, 1920, 1126}}}, 0, 0, 1920, 1080, std::nullopt},
      {"12 px is enough",
       {{1, {}, true, WindowRect{0, 1068, 1920, 1116}}},
       0,
       0,
       1920,
       1080,
       UnitRect{0, 1068.0f / 1080, 1, 12.0f / 1080}},
      {"vertical, 48 px wide", {{1, {}, true, WindowRect{0, 0, 48, 1080}}}, 0, 0, 1920, 1080, std::nullopt},
      {"64 px wide is enough",
       {{1, {}, true, WindowRect{1856, 0, 1920, 1080}}},
       0,
       0,
       1920,
       1080,
       UnitRect{1856.0f / 1920, 0, 64.0f / 1920, 1}},
      {"other monitor", {{1, {}, true, bottom}}, 1920, 0, 1280, 1024, std::nullopt},
      {"second monitor's own bar wins over a hidden first",
       {{1, {}, false, WindowRect{1920, 984, 3200, 1024}}, {2, {}, true, WindowRect{1920, 994, 3200, 1024}}},
       1920,
       0,
       1280,
       1024,
       UnitRect{0, 994.0f / 1024, 1, 30.0f / 1024}},
      {"first qualifying window wins",
       {{1, {}, true, WindowRect{0, 0, 1920, 40}}, {2, {}, true, bottom}},
       0,
       0,
       1920,
       1080,
       UnitRect{0, 0, 1, 40.0f / 1080}},
      {"monitor left of the origin",
       {{1, {}, true, WindowRect{-1280, 984, 0, 1024}}},
       -1280,
       0,
       1280,
       1024,
       UnitRect{0, 984.0f / 1024, 1, 40.0f / 1024}},
      {"bar wider than the monitor is clipped",
       {{1, {}, true, WindowRect{-100, 1040, 3000, 1080}}},
       0,
       0,
       1920,
       1080,
       UnitRect{0, 1040.0f / 1080, 1, 40.0f / 1080}},
  };
  // `what` is the only sign of which row failed, so a new row needs a text of its own.
  for (const auto& c : cases) EXPECT_EQ(rect_for(c.bars, c.x, c.y, c.w, c.h), c.want) << c.what;
}

}  // namespace
}  // namespace kr::engine
