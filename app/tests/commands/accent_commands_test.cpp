// The accent command on a data folder of the test's own: which wallpaper it
// reads, the reply as the accent reader gives it, and the system accent
// written only when asked.
#include "kr/app/commands/accent_commands.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "kr/core/store/config_store.hpp"
#include "kr/core/store/registry.hpp"
#include "kr/testing/run_program.hpp"
#include "support/command_calls.hpp"

namespace kr::app {
namespace {

namespace fs = std::filesystem;
namespace json = kr::core::json;
using kr::core::Config;
using testing::call;

kr::core::WallpaperItem shader_item(std::string id, std::string color_a) {
  kr::core::WallpaperItem w;
  w.id = std::move(id);
  w.kind = kr::core::WallpaperKind::shader;
  kr::core::ShaderConfig s;
  s.color_a = std::move(color_a);
  w.shader = s;
  return w;
}

class AccentCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_DATA_HOME", (fs::path(dir.path()) / "data").c_str(), 1);
    save_library({shader_item("first", "#111111"), shader_item("live", "ABCDEF"), shader_item("red", "#FF0000")},
                 "live");
    CommandTable table;
    register_accent_commands(table, CommandServices{});
    dispatcher = std::make_unique<Dispatcher>(std::move(table));
  }
  void save_library(std::vector<kr::core::WallpaperItem> items, std::optional<std::string> assigned) {
    Config c;
    c.wallpapers = std::move(items);
    if (assigned) c.assignments.push_back({"*", *assigned, kr::core::FitMode::cover});
    ASSERT_TRUE(kr::core::persist_config_locked(c));
  }
  testing::Answer extract(std::initializer_list<json::Member> args) {
    return call(*dispatcher, "extract_wallpaper_accent_color", json::write_compact(json::Value(json::Object(args))));
  }
  std::optional<kr::core::RegistryValue> accent_value() const {
    auto v = kr::core::RegistryStore().get(kr::core::registry_dwm_key, "AccentColor");
    return v ? *v : std::nullopt;
  }

  kr::testing::TempDir dir;
  std::unique_ptr<Dispatcher> dispatcher;
};

TEST_F(AccentCommandTest, ChoosesTheWallpaperAndRepliesWithItsAccentText) {
  struct Case {
    std::initializer_list<json::Member> args;
    const char* want;
  };
  const Case cases[] = {
      {{}, "abcdef"},  // the first assignment's, as the reader returns it
      {{{"wallpaperId", "red"}}, "#ff0000"},
      {{{"wallpaperId", " red"}}, "#111111"},  // looked up as given: no match, the first item
      {{{"wallpaperId", "nobody"}}, "#111111"},
      {{{"wallpaperId", "  "}, {"applySystemAccent", nullptr}}, "abcdef"},  // blank: the assignment's
      {{{"applySystemAccent", false}}, "abcdef"},
  };
  for (const Case& c : cases) {
    const auto answer = extract(c.args);
    ASSERT_TRUE(answer.ok) << answer.payload;
    EXPECT_EQ(answer.payload, json::write_compact(json::Value(c.want)));
  }
  EXPECT_EQ(accent_value(), std::nullopt) << "nothing asked for the system accent";

  save_library({shader_item("only", "#00ff00")}, std::nullopt);
  const auto unassigned = extract({});
  ASSERT_TRUE(unassigned.ok) << unassigned.payload;
  EXPECT_EQ(unassigned.payload, "\"#00ff00\"");
}

TEST_F(AccentCommandTest, AppliesTheSystemAccentOnlyWhenAsked) {
  const auto answer = extract({{"wallpaperId", "red"}, {"applySystemAccent", true}});
  ASSERT_TRUE(answer.ok) << answer.payload;
  EXPECT_EQ(answer.payload, "\"#ff0000\"");
  EXPECT_EQ(accent_value(), kr::core::RegistryValue(std::uint32_t{0xFF0000FF}));
}

TEST_F(AccentCommandTest, ErrorsOfTheLibraryAndTheArguments) {
  const auto wrong_type = extract({{"applySystemAccent", "yes"}});
  EXPECT_FALSE(wrong_type.ok);
  // The files always hold the built-in wallpapers; an empty library comes
  // only from a configuration that was never loaded.
  const auto empty = extract_wallpaper_accent_color(Config{}, std::nullopt, true, [](std::string_view) {
    ADD_FAILURE() << "nothing to apply";
    return kr::core::Result<void>{};
  });
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, "壁纸库为空，无法提取主色");

  // A system accent that cannot be written leaves the reply as it is.
  Config one;
  one.wallpapers = {shader_item("live", "ABCDEF")};
  int tried = 0;
  const auto reply = extract_wallpaper_accent_color(one, std::nullopt, true, [&tried](std::string_view) {
    ++tried;
    return kr::core::Result<void>(kr::core::fail("refused"));
  });
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, "abcdef");
  EXPECT_EQ(tried, 1);
}

}  // namespace
}  // namespace kr::app
