// Autostart and screensaver registration on a data folder and a session
// config folder of the test's own; the registry stand-in is a file there.
#include "kr/app/commands/registration_commands.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "kr/app/platform/autostart_entry.hpp"
#include "kr/core/store/config_store.hpp"
#include "kr/core/store/registry.hpp"
#include "kr/testing/run_program.hpp"
#include "support/command_calls.hpp"
#include "support/fake_services.hpp"

namespace kr::app {
namespace {

namespace fs = std::filesystem;
using kr::core::RegistryStore;
using testing::call;

// Each test gets a fresh temporary tree and goes through the dispatcher with JSON arguments. The
// helpers then read the store and the folders directly, so a command's answer is checked against
// what it left on disk.
class RegistrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // RegistryStore is built without a path and autostart_enabled() takes none, so these variables
    // are what leads both into the temporary tree. They must be set before the first call. setenv
    // copies its text, so the temporary strings may die at the end of the statement.
    setenv("XDG_DATA_HOME", (root() / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root() / "config").c_str(), 1);
    // The stream below does not make folders, so the program's folder has to exist first.
    fs::create_directories(root() / "opt dir");
    std::ofstream(exe(), std::ios::binary) << "program bytes v1";
    launcher->exe = exe();
    // The test and the services share one launcher, so a test can change exe or exe_error later
    // and the next command sees it.
    services.launcher = launcher;
    CommandTable table;
    register_registration_commands(table, services);
    dispatcher = std::make_unique<Dispatcher>(std::move(table));
  }
  fs::path root() const { return fs::path(dir.path()); }
  // The space, dollar sign and double quote are there on purpose: a command line or desktop entry
  // that quotes the path wrongly fails the comparisons below.
  fs::path exe() const { return root() / "opt dir" / "kor$val\"dal"; }
  fs::path data() const { return root() / "data" / "Korvendal"; }
  fs::path entry() const { return root() / "config" / "autostart" / "korvendal.desktop"; }
  // A failed read and an absent value both come back as nullopt, so a test that must tell them
  // apart has to look at the store itself.
  std::optional<std::string> run_value() const {
    auto v = RegistryStore().get(kr::core::registry_run_key, "Korvendal");
    if (!v || !v->has_value()) return std::nullopt;
    return std::get<std::string>(**v);
  }
  // Reads as text, so a screensaver value stored as another type would make std::get throw and
  // fail the test.
  std::optional<std::string> desktop_value(const char* name) const {
    auto v = RegistryStore().get(kr::core::registry_desktop_key, name);
    if (!v || !v->has_value()) return std::nullopt;
    return std::get<std::string>(**v);
  }

  // Declared first and so destroyed last: the dispatcher and the services go before the folder
  // they work in.
  kr::testing::TempDir dir;
  std::shared_ptr<testing::RecordingLauncher> launcher = std::make_shared<testing::RecordingLauncher>();
  CommandServices services;
  std::unique_ptr<Dispatcher> dispatcher;
};

TEST_F(RegistrationTest, AutostartValueAndSessionEntryComeAndGoTogether) {
  EXPECT_FALSE(autostart_enabled());
  // Disabling what was never enabled succeeds and stores false.
  ASSERT_EQ(call(*dispatcher, "set_autostart", R"({"enabled":false})").payload, "null");
  EXPECT_FALSE(kr::core::load_config_locked().settings.autostart);

  ASSERT_EQ(call(*dispatcher, "set_autostart", R"({"enabled":true})").payload, "null");
  // The value wraps the path in plain double quotes and leaves the quote inside the name as it is.
  EXPECT_EQ(run_value(), "\"" + exe().string() + "\" --engine");
  EXPECT_TRUE(autostart_enabled());
  EXPECT_TRUE(kr::core::load_config_locked().settings.autostart);
  // The session's entry starts the same program; the path's quote and dollar
  // are escaped as the desktop entry format wants them.
  const std::string text = kr::testing::slurp(entry().string());
  // Two layers of escaping add up. The file holds kor\\$val\\"dal: quoting the argument puts one
  // backslash before the dollar and the quote, and the string value of the entry doubles that
  // backslash. The literal here doubles each one again for C++.
  const std::string quoted = (root() / "opt dir").string() + "/kor\\\\$val\\\\\"dal";
  // The newline in the searched text pins the end of the line, so an extra argument after --engine
  // would fail.
  EXPECT_NE(text.find("Exec=\"" + quoted + "\" --engine\n"), std::string::npos) << text;
  EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);

  ASSERT_EQ(call(*dispatcher, "set_autostart", R"({"enabled":false})").payload, "null");
  // Value, entry file and stored setting must go together; one left behind would make the three
  // disagree about autostart.
  EXPECT_FALSE(run_value());
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_FALSE(autostart_enabled());
  EXPECT_FALSE(kr::core::load_config_locked().settings.autostart);
}

TEST_F(RegistrationTest, AutostartFailuresSayWhereAndLeaveNoHalfRegistration) {
  // The session's autostart folder cannot be made: the value is taken back.
  fs::create_directories(root() / "config");
  // A regular file under the name of the folder makes creating the folder fail.
  std::ofstream(root() / "config" / "autostart") << "a file in the way";
  auto answer = call(*dispatcher, "set_autostart", R"({"enabled":true})");
  EXPECT_FALSE(answer.ok);
  // rfind with position 0 tests for a prefix. The rest of the message is the system's own text and
  // is printed only on failure.
  EXPECT_EQ(answer.payload.rfind("写入开机自启项失败: ", 0), 0u) << answer.payload;
  EXPECT_FALSE(run_value());
  EXPECT_FALSE(kr::core::load_config_locked().settings.autostart);
  // Cleared so that the next failures come from their own cause and not from this one.
  fs::remove(root() / "config" / "autostart");

  // No executable path: its own text alone.
  launcher->exe_error = "no such program";
  EXPECT_EQ(call(*dispatcher, "set_autostart", R"({"enabled":true})").payload, "no such program");
  launcher->exe_error.reset();

  // A damaged store is never opened, so never overwritten.
  fs::create_directories(data());
  // Text that is not JSON, so the store cannot be read back.
  std::ofstream(data() / "registry.json") << "{oops";
  answer = call(*dispatcher, "set_autostart", R"({"enabled":true})");
  EXPECT_EQ(answer.payload.rfind("无法打开开机自启注册表项: ", 0), 0u) << answer.payload;
  EXPECT_EQ(kr::testing::slurp((data() / "registry.json").string()), "{oops");
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_FALSE(autostart_enabled()) << "an unreadable store counts as not enabled";
  // The screensaver command meets the same damaged store but answers with its own prefix.
  answer = call(*dispatcher, "register_windows_screensaver", R"({"enable":true})");
  EXPECT_EQ(answer.payload.rfind("写入系统屏保注册表失败: ", 0), 0u) << answer.payload;
}

TEST_F(RegistrationTest, RunValueWithoutDataIsNotEnabledAndAnyDataIs) {
  const RegistryStore store;
  // An empty string is present yet counts as off, while "other.exe" counts as on although it is
  // not this program: the check is for any text, not for a matching path.
  ASSERT_TRUE(store.set(kr::core::registry_run_key, "Korvendal", kr::core::RegistryValue(std::string())));
  EXPECT_FALSE(autostart_enabled());
  ASSERT_TRUE(store.set(kr::core::registry_run_key, "Korvendal", kr::core::RegistryValue(std::string("other.exe"))));
  EXPECT_TRUE(autostart_enabled());
}

TEST_F(RegistrationTest, ScreensaverCopyAndItsValues) {
  const fs::path copy = data() / "Korvendal.scr";
  auto answer = call(*dispatcher, "register_windows_screensaver", R"({"enable":true})");
  ASSERT_TRUE(answer.ok) << answer.payload;
  // The payload is JSON, hence the quotes around the path.
  EXPECT_EQ(answer.payload, "\"" + copy.string() + "\"");
  EXPECT_EQ(kr::testing::slurp(copy.string()), "program bytes v1");
  // Unlike the autostart value, the path is stored bare, without quotes or arguments.
  EXPECT_EQ(desktop_value("SCRNSAVE.EXE"), copy.string());
  EXPECT_EQ(desktop_value("ScreenSaveActive"), "1");
  // The number is kept as text, as is the active flag.
  EXPECT_EQ(desktop_value("ScreenSaveTimeOut"), "300");

  // Again, after an update: the copy is replaced with the current program.
  std::ofstream(exe(), std::ios::binary | std::ios::trunc) << "program bytes v2";
  ASSERT_TRUE(call(*dispatcher, "register_windows_screensaver", R"({"enable":true})").ok);
  EXPECT_EQ(kr::testing::slurp(copy.string()), "program bytes v2");

  answer = call(*dispatcher, "register_windows_screensaver", R"({"enable":false})");
  EXPECT_EQ(answer.payload, "\"已取消注册 Windows 系统屏保\"");
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_FALSE(desktop_value("SCRNSAVE.EXE"));
  // Disabling takes away the copy and the SCRNSAVE.EXE value only; the active flag survives it.
  EXPECT_EQ(desktop_value("ScreenSaveActive"), "1") << "left as it was";
  // Disabling twice is fine.
  EXPECT_EQ(call(*dispatcher, "register_windows_screensaver", R"({"enable":false})").payload,
            "\"已取消注册 Windows 系统屏保\"");

  launcher->exe_error = "gone";
  EXPECT_EQ(call(*dispatcher, "register_windows_screensaver", R"({"enable":true})").payload, "定位主程序失败: gone");
  launcher->exe_error.reset();
  // The path is known but there is no file to copy. SCRNSAVE.EXE must stay absent, or it would
  // name a copy that was never made.
  launcher->exe = root() / "missing";
  answer = call(*dispatcher, "register_windows_screensaver", R"({"enable":true})");
  EXPECT_EQ(answer.payload.rfind("生成系统屏保文件失败: ", 0), 0u) << answer.payload;
  EXPECT_FALSE(desktop_value("SCRNSAVE.EXE"));
}

}  // namespace
}  // namespace kr::app
