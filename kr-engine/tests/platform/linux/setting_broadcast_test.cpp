// The accent colour on this system: the values land in the user's registry
// stand-in and the two broadcasts in the desktop shell stand-in's record.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "kr/core/store/data_dirs.hpp"
#include "kr/engine/lighting/accent.hpp"
#include "kr/testing/run_program.hpp"

namespace kr::engine {
namespace {

namespace fs = std::filesystem;

// Runs the setter twice in a temporary data folder and then compares both outputs. The registry
// value is overwritten, so just the second colour is left, while the broadcast record is appended
// to and holds two messages per call in call order.
TEST(SettingBroadcastLinux, AccentIsRecordedInTheUsersDataFolder) {
  kr::testing::TempDir dir;
  const char* old = std::getenv("XDG_DATA_HOME");
  // Copied into a string because setenv may invalidate the pointer getenv returned.
  const std::string saved = old ? old : "";
  ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
  ASSERT_TRUE(apply_windows_accent_color("#102030"));
  ASSERT_TRUE(apply_windows_accent_color(" #abc "));
  const auto value = kr::core::RegistryStore().get(kr::core::registry_dwm_key, "ColorizationColor");
  if (old)
    ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
  else
    ::unsetenv("XDG_DATA_HOME");
  // The outer check is that the read worked, the inner one that a value exists.
  ASSERT_TRUE(value && *value);
  // Each digit of the short form is doubled and the blanks are dropped: " #abc " gives AABBCC,
  // under the top byte C4.
  EXPECT_EQ(std::get<std::uint32_t>(**value), 0xC4AABBCCu);
  std::ifstream in(fs::path(dir.path()) / "Korvendal" / "desktop-shell" / "broadcasts");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
            "WM_DWMCOLORIZATIONCOLORCHANGED wParam=0xc4102030 lParam=1 timeout=150\n"
            "WM_SETTINGCHANGE wParam=0 lParam=ImmersiveColorSet timeout=150\n"
            "WM_DWMCOLORIZATIONCOLORCHANGED wParam=0xc4aabbcc lParam=1 timeout=150\n"
            "WM_SETTINGCHANGE wParam=0 lParam=ImmersiveColorSet timeout=150\n");
}

}  // namespace
}  // namespace kr::engine
