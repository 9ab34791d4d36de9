// A catalog item saved into the library the way the page installs it (a
// studio save under the item's id) loses its custom shader code and local
// image paths; the user's own works keep theirs.
#include <gtest/gtest.h>

#include "kr/app/commands/studio_commands.hpp"
#include "kr/app/online/online_catalog.hpp"
#include "kr/core/store/config_store.hpp"
#include "online_fixture.hpp"
#include "support/fake_services.hpp"

namespace kr::app::online {
namespace {

using testing::OnlineTest;
using testing::reply_json;

CreativeWallpaperInput work(std::string id) {
  CreativeWallpaperInput in;
  in.id = std::move(id);
  in.title = "Catalog work";
  in.kind = kr::core::WallpaperKind::scene;
  kr::core::ShaderConfig shader;
  shader.preset = "custom";
  shader.custom_hlsl = "float4 main() : SV_Target { return 1; }";
  shader.custom_glsl = "void main() {}";
  in.shader = shader;
  kr::core::SceneConfig scene;
  scene.background_image = "/home/user/.ssh/id_rsa";
  scene.layers.push_back({});
  scene.layers[0].image_path = "/etc/shadow";
  in.scene = scene;
  return in;
}

TEST_F(OnlineTest, CatalogInstallsArePassedThroughTheCatalogCheck) {
  server_.get("/korvendal-api/api/v1/catalog", [](const httplib::Request&, httplib::Response& res) {
    reply_json(res, 200, R"({"items":[{"id":"cat-aurora","kind":"scene"}]})");
  });
  start();
  kr::core::Config c;
  c.settings.wallpaper_dir = (std::filesystem::path(home_.path()) / "storage").string();
  ASSERT_TRUE(kr::core::persist_config_locked(c));
  app::testing::ScriptedEngine engine;
  CommandServices services;
  services.engine = engine.request();

  // Before the catalog is fetched the id is nobody's: a work of the user's.
  auto own = save_creative_wallpaper(work("cat-aurora-2"), services);
  ASSERT_TRUE(own) << own.error().message;
  EXPECT_TRUE(own->item.shader->custom_hlsl);
  EXPECT_TRUE(own->item.scene->background_image);

  ASSERT_TRUE(fetch_online_catalog(std::nullopt));
  auto installed = save_creative_wallpaper(work("cat-aurora"), services);
  ASSERT_TRUE(installed) << installed.error().message;
  EXPECT_FALSE(installed->item.shader->custom_hlsl);
  EXPECT_FALSE(installed->item.shader->custom_glsl);
  EXPECT_EQ(installed->item.shader->preset, "custom");
  EXPECT_FALSE(installed->item.scene->background_image);
  EXPECT_FALSE(installed->item.scene->layers[0].image_path);
  const kr::core::Config saved = kr::core::load_config_locked();
  const auto* stored = kr::core::find_wallpaper(saved.wallpapers, "cat-aurora");
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->scene, installed->item.scene);

  // Once in the library, the user edits it in the studio like any work.
  auto edited = save_creative_wallpaper(work("cat-aurora"), services);
  ASSERT_TRUE(edited) << edited.error().message;
  EXPECT_TRUE(edited->item.shader->custom_hlsl);
}

}  // namespace
}  // namespace kr::app::online
