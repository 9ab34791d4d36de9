#include "kr/core/store/registry.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "kr/core/json/json.hpp"
#include "support/scratch.hpp"

namespace kr::core {
namespace {

using test::read_text;
using test::ScratchHome;
using test::write_text;

TEST(RegistryStore, ValuesOfBothTypesAreKeptPerKeyAndComparedWithoutCase) {
  ScratchHome home;
  const RegistryStore store;
  EXPECT_EQ(store.file(), home.data() / "registry.json");

  // Nothing stored yet: no file, no value, and a read creates no store file.
  ASSERT_TRUE(store.get(registry_run_key, "Korvendal"));
  EXPECT_FALSE(store.get(registry_run_key, "Korvendal")->has_value());
  EXPECT_FALSE(std::filesystem::exists(store.file()));

  ASSERT_TRUE(store.set(registry_run_key, "Korvendal", RegistryValue(std::string("\"/opt/k\" --engine"))));
  ASSERT_TRUE(store.set(registry_dwm_key, "AccentColor", RegistryValue(std::uint32_t{0xFF3B82F6})));
  ASSERT_TRUE(store.set(registry_desktop_key, "ScreenSaveActive", RegistryValue(std::string("1"))));

  auto run = store.get("hkcu\\software\\microsoft\\windows\\currentversion\\run", "KORVENDAL");
  ASSERT_TRUE(run && run->has_value());
  EXPECT_EQ(std::get<std::string>(**run), "\"/opt/k\" --engine");
  auto accent = store.get(registry_dwm_key, "accentcolor");
  ASSERT_TRUE(accent && accent->has_value());
  EXPECT_EQ(std::get<std::uint32_t>(**accent), 0xFF3B82F6u);
  // A name of one key is not a name of another.
  EXPECT_FALSE(store.get(registry_desktop_key, "Korvendal")->has_value());

  // Setting again replaces data and type in place; no second entry.
  ASSERT_TRUE(store.set(registry_dwm_key, "ACCENTCOLOR", RegistryValue(std::string("x"))));
  EXPECT_EQ(std::get<std::string>(**store.get(registry_dwm_key, "AccentColor")), "x");
  EXPECT_EQ(read_text(store.file()).find("ACCENTCOLOR"), std::string::npos);

  // Removing: true once, then false; an emptied key goes with its last value.
  EXPECT_EQ(store.remove(registry_run_key, "korvendal").value(), true);
  EXPECT_EQ(store.remove(registry_run_key, "Korvendal").value(), false);
  EXPECT_EQ(store.remove("HKCU\\Nowhere", "Korvendal").value(), false);
  EXPECT_EQ(read_text(store.file()).find("CurrentVersion"), std::string::npos);
  EXPECT_TRUE(store.get(registry_desktop_key, "ScreenSaveActive")->has_value());
}

TEST(RegistryStore, ADamagedStoreFileIsAnErrorAndIsNeverReplaced) {
  ScratchHome home;
  const RegistryStore store;
  for (const char* damaged : {"{\"HKCU\\\\Run\": ", "[1,2]", R"({"k": {"v": -1}})", R"({"k": {"v": 4294967296}})",
                              R"({"k": "v"})", R"({"k": {"v": true}})"}) {
    write_text(store.file(), damaged);
    EXPECT_FALSE(store.get("k", "v")) << damaged;
    EXPECT_FALSE(store.set("k", "w", RegistryValue(std::string("1")))) << damaged;
    EXPECT_FALSE(store.remove("k", "v")) << damaged;
    EXPECT_EQ(read_text(store.file()), damaged);
  }
}

TEST(RegistryStore, ConcurrentWritersLoseNoValue) {
  ScratchHome home;
  // Two stores on one file, as the two processes have; each thread writes
  // its own names. Every change is a read-modify-write under the file lock.
  std::vector<std::thread> writers;
  for (int w = 0; w < 2; ++w) {
    writers.emplace_back([w] {
      const RegistryStore store;
      for (int i = 0; i < 25; ++i) {
        ASSERT_TRUE(store.set(registry_desktop_key, "v" + std::to_string(w) + "_" + std::to_string(i),
                              RegistryValue(static_cast<std::uint32_t>(i))));
      }
    });
  }
  for (auto& t : writers) t.join();
  const RegistryStore store;
  for (int w = 0; w < 2; ++w) {
    for (int i = 0; i < 25; ++i) {
      auto v = store.get(registry_desktop_key, "v" + std::to_string(w) + "_" + std::to_string(i));
      ASSERT_TRUE(v && v->has_value()) << w << " " << i;
    }
  }
}

}  // namespace
}  // namespace kr::core
