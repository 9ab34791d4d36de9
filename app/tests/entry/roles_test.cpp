/*
 * Checks how a command line is turned into a role and what happens once the role is known.
 * Arguments are lowercased and matched to choose the role; choose_role then installs the crash
 * hook for that role and runs its entry, whose result becomes the exit code. A recorder stands in
 * for the real roles, so the order of these calls can be compared. The last test starts the built
 * program itself with the preview switch.
 */
#include "kr/app/entry/roles.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "kr/testing/run_program.hpp"

namespace kr::app {
namespace {

struct RoleCase {
  std::vector<std::string> args;  // after the program path
  Role role;
};

TEST(RoleChoice, TableOfCommandLines) {
  // Rank decides, not position: a preview switch beats the screensaver, which beats the engine,
  // wherever they stand. The preview switch must be /p alone or be followed by a colon, so /p1234
  // and /preview fall through to the normal interface, as do the near misses of --engine.
  const std::vector<RoleCase> cases = {
      {{}, Role::Ui},
      {{"/S"}, Role::Screensaver},
      {{"/s"}, Role::Screensaver},
      {{"-S"}, Role::Screensaver},
      {{"--ScreenSaver"}, Role::Screensaver},
      {{"--ENGINE"}, Role::Engine},
      {{"--Minimized"}, Role::Engine},
      {{"/p", "1234"}, Role::Preview},
      {{"/P:1234"}, Role::Preview},
      {{"/p:"}, Role::Preview},
      {{"/preview"}, Role::Ui},
      {{"/p1234"}, Role::Ui},
      {{"--engine", "--screensaver"}, Role::Screensaver},
      {{"--engine", "/p"}, Role::Preview},
      {{"/s", "x", "/P"}, Role::Preview},
      {{"/c"}, Role::Ui},
      {{"/c:1234"}, Role::Ui},
      {{"--engine=1"}, Role::Ui},
      {{"-engine"}, Role::Ui},
      {{" --engine"}, Role::Ui},
      // Full-width letters lower-case to full-width letters, not to ASCII.
      {{"／Ｓ"}, Role::Ui},
      {{"--ＥＮＧＩＮＥ"}, Role::Ui},
      // A dotted capital I lower-cases to two characters.
      {{"--ENGİNE"}, Role::Ui},
      {{"\xff--engine"}, Role::Ui},
      {{"Ünïcödé", "--engine"}, Role::Engine},
  };
  for (const auto& c : cases) {
    // The program path comes first, as in a real command line, and is not itself a switch.
    std::vector<std::string> argv = {"C:\\Program Files\\Korvendal\\Korvendal.exe"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string shown;
    // Brackets keep spaces and argument borders visible in a failure message.
    for (const auto& a : c.args) shown += "[" + a + "]";
    EXPECT_EQ(role_for_arguments(argv), c.role) << shown;
  }
}

TEST(RoleChoice, LowercasesWithUnicodeRules) {
  EXPECT_EQ(lowercase_argument("--ENGINE"), "--engine");
  EXPECT_EQ(lowercase_argument("ÄÖÜ"), "äöü");
  EXPECT_EQ(lowercase_argument("ΑΒΓ"), "αβγ");
  // The capital sigma at the end of a word becomes the final form, while elsewhere it would be the
  // ordinary one; lowercasing letter by letter would miss this.
  EXPECT_EQ(lowercase_argument("ΟΔΟΣ"), "οδος");
  // One letter turns into two code points, i and a combining dot above, so the result is not plain
  // "i" and cannot complete the word engine.
  EXPECT_EQ(lowercase_argument("İ"), "i\xcc\x87");
  EXPECT_EQ(lowercase_argument("ＡＢ"), "ａｂ");
  // A byte that is not valid UTF-8 passes through unchanged and does not stop the letters around
  // it.
  EXPECT_EQ(lowercase_argument("a\xffz"), "a\xffz");
}

// Records what the role entry did, in place of the real roles.
struct Recorder {
  // The functions below are static and have no object to write to, so they share this list. It
  // outlasts each case and must be cleared before the next.
  static inline std::vector<std::string> calls;
  static void hook(const char* role) { calls.push_back(std::string("hook:") + role); }
  static int ui(bool screensaver) {
    calls.push_back(screensaver ? "ui:screensaver" : "ui:normal");
    return 0;
  }
  static kr::core::Result<void> engine_ok() {
    calls.emplace_back("engine");
    return {};
  }
  static kr::core::Result<void> engine_fails() {
    calls.emplace_back("engine");
    return kr::core::fail("无法创建隐藏窗口");
  }
};

TEST(RoleChoice, EntriesCalledWithTheirCrashRoles) {
  struct Case {
    std::vector<std::string> argv;
    bool engine_fails;
    std::vector<std::string> calls;
    int exit_code;
    std::string err;
  };
  // The hook comes before the entry, so a crash inside the entry already has its role. Preview
  // runs neither and returns 0, even with --engine present. Only a failed engine gives exit code 1
  // and a line on the error stream.
  const std::vector<Case> cases = {
      {{"k"}, false, {"hook:ui", "ui:normal"}, 0, ""},
      {{"k", "/s"}, false, {"hook:screensaver", "ui:screensaver"}, 0, ""},
      {{"k", "--engine"}, false, {"hook:engine", "engine"}, 0, ""},
      {{"k", "--engine"}, true, {"hook:engine", "engine"}, 1, "Korvendal engine error: 无法创建隐藏窗口\n"},
      {{"k", "/p:99", "--engine"}, false, {}, 0, ""},
  };
  for (const auto& c : cases) {
    Recorder::calls.clear();
    const RoleEntries entries{Recorder::hook, Recorder::ui,
                              c.engine_fails ? Recorder::engine_fails : Recorder::engine_ok};
    ::testing::internal::CaptureStderr();
    // The captured error stream has to be collected right after the call, before the checks and
    // before the next case starts a new capture.
    const int code = choose_role(c.argv, entries);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(Recorder::calls, c.calls) << c.argv.back();
    EXPECT_EQ(code, c.exit_code) << c.argv.back();
    EXPECT_EQ(err, c.err) << c.argv.back();
  }
}

TEST(Executable, PreviewSwitchExitsAtOnceWithoutTouchingFiles) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"/p", "1234"}, {"/P:1234"}, {"--engine", "/p"}, {"/s", "/p:7"}}) {
    kr::testing::TempDir home;
    std::vector<std::string> argv = {kr::testing::bin_path("korvendal")};
    argv.insert(argv.end(), args.begin(), args.end());
    // Home, data and runtime folders all point into the temporary folder, so a file made in any of
    // them would show up there. DISPLAY is empty, so the program has no X display to open.
    const auto result = kr::testing::run_program(argv, {{"HOME", home.path()},
                                                        {"XDG_DATA_HOME", home.path() + "/data"},
                                                        {"XDG_RUNTIME_DIR", home.path() + "/run"},
                                                        {"DISPLAY", ""}});
    EXPECT_EQ(result.exit_code, 0) << args[0];
    EXPECT_EQ(result.out + result.err, "") << args[0];
    // Even an empty subfolder would fail this, so the program must exit before it lays out its
    // data folder.
    EXPECT_TRUE(std::filesystem::is_empty(home.path())) << args[0];
  }
}

}  // namespace
}  // namespace kr::app
