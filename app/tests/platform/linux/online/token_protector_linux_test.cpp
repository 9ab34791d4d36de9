// The vault key in a real Secret Service: a private session bus and a
// keyring daemon whose login keyring is open, as after a desktop login.
#include "kr/app/online/token_protector.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "kr/app/online/account.hpp"
#include "kr/core/store/data_dirs.hpp"
#include "kr/testing/child_program.hpp"
#include "kr/testing/session_bus.hpp"
#include "kr/testing/wait.hpp"

namespace kr::app::online {
namespace {

namespace fs = std::filesystem;
using kr::testing::ChildProgram;
using kr::testing::Env;
using kr::testing::wait_until;

constexpr char from_keyring = 1;
constexpr char from_key_file = 2;

bool secrets_name_owned(const Env& env) {
  const auto r =
      kr::testing::run_program({"/usr/bin/dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/",
                                "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"},
                               env);
  return r.out.find("boolean true") != std::string::npos;
}

TEST(SecretServiceVault, KeyLivesInAnOpenKeyringElseInTheKeyFile) {
  kr::testing::TempDir home;
  Env env{{"HOME", home.path()}, {"XDG_RUNTIME_DIR", home.path() + "/run"}, {"XDG_DATA_HOME", home.path() + "/data"}};
  fs::create_directory(home.path() + "/run");
  fs::permissions(home.path() + "/run", fs::perms::owner_all);
  kr::testing::SessionBus bus(home.path(), env);
  ASSERT_TRUE(bus.ok()) << bus.err();
  env["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
  std::optional<ChildProgram> keyring;
  keyring.emplace(
      std::vector<std::string>{"/bin/sh", "-c",
                               "printf pw | exec gnome-keyring-daemon --foreground --login --components=secrets"},
      env);
  // Once the logged-in daemon listens, it is handed the secrets component and
  // takes the bus name (asked earlier, --start would begin a daemon of its own).
  ASSERT_TRUE(wait_until([&] { return fs::exists(home.path() + "/run/keyring/control"); }, std::chrono::seconds(10)));
  kr::testing::run_program({"gnome-keyring-daemon", "--start", "--components=secrets"}, env);
  ASSERT_TRUE(wait_until([&] { return secrets_name_owned(env); }, std::chrono::seconds(10)));
  for (const auto& [key, value] : env) setenv(key.c_str(), value.c_str(), 1);

  auto blob = native_token_protector().protect("tokens", vault_entropy_label);
  ASSERT_TRUE(blob) << blob.error().message;
  ASSERT_GE(blob->size(), 4u);
  EXPECT_EQ((*blob)[3], from_keyring);
  EXPECT_FALSE(fs::exists(kr::core::data_dir() / "qova_account.key"));
  auto opened = native_token_protector().unprotect(*blob, vault_entropy_label);
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_EQ(*opened, "tokens");
  auto second = native_token_protector().protect("more", vault_entropy_label);  // the same key again
  ASSERT_TRUE(second);
  EXPECT_TRUE(native_token_protector().unprotect(*second, vault_entropy_label));

  // Without the keyring its vaults stay shut, and new ones use the key file.
  keyring.reset();
  ASSERT_TRUE(wait_until([&] { return !secrets_name_owned(env); }, std::chrono::seconds(10)));
  EXPECT_FALSE(native_token_protector().unprotect(*blob, vault_entropy_label));
  auto fallback = native_token_protector().protect("tokens", vault_entropy_label);
  ASSERT_TRUE(fallback) << fallback.error().message;
  EXPECT_EQ((*fallback)[3], from_key_file);
  EXPECT_TRUE(fs::exists(kr::core::data_dir() / "qova_account.key"));
  EXPECT_TRUE(native_token_protector().unprotect(*fallback, vault_entropy_label));
}

}  // namespace
}  // namespace kr::app::online
