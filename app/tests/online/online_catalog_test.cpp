#include "kr/app/online/online_catalog.hpp"

#include <gtest/gtest.h>

#include "kr/core/model/version.hpp"
#include "online_fixture.hpp"

namespace kr::app::online {
namespace {

namespace fs = std::filesystem;
using kr::core::json::Value;
using testing::OnlineTest;
using testing::parse_json;
using testing::reply_json;

// No category, an empty one and the exact word "all" give the bare path. The match is
// case-sensitive, so "All" goes out as a category. Letters, digits and "-_.~" stay as they are;
// other characters are escaped byte by byte in UTF-8, so 风 becomes %E9%A3%8E.
TEST(CatalogPath, CategoryRules) {
  struct Case {
    std::optional<std::string> category;
    const char* path;
  } cases[] = {
      {std::nullopt, "/api/v1/catalog"},
      {"", "/api/v1/catalog"},
      {"all", "/api/v1/catalog"},
      {"All", "/api/v1/catalog?category=All"},
      {"a b&c", "/api/v1/catalog?category=a%20b%26c"},
      {"night-sky_2.0~", "/api/v1/catalog?category=night-sky_2.0~"},
      {"风景/+", "/api/v1/catalog?category=%E9%A3%8E%E6%99%AF%2F%2B"},
  };
  for (const auto& c : cases) EXPECT_EQ(catalog_path(c.category), c.path) << c.category.value_or("(none)");
}

// A 200 reply comes back as its JSON, and text that does not parse is wrapped under "raw". On 503
// the message is the body's "error" text, or a fixed one when the body is not JSON.
TEST_F(OnlineTest, CatalogRepliesTheBodyOrTheServiceError) {
  struct Case {
    int status;
    const char* reply;
    std::optional<std::string> body;  // none: fails with `error`
    const char* error;
  } cases[] = {
      {200, R"({"items":[{"id":"a"}]})", R"({"items":[{"id":"a"}]})", ""},
      {200, R"({"total":0})", R"({"total":0})", ""},
      {200, "not json", R"({"raw":"not json"})", ""},
      {503, R"({"error":"维护中"})", std::nullopt, "维护中"},
      {503, "<html>busy</html>", std::nullopt, "获取在线精选壁纸库失败"},
  };
  // The handler captures this index by reference, so the row it serves is the row the loop is
  // checking. It may advance only after the fetch has returned.
  std::size_t next = 0;
  server_.get("/korvendal-api/api/v1/catalog", [&](const httplib::Request&, httplib::Response& res) {
    reply_json(res, cases[next].status, cases[next].reply);
  });
  start();
  for (; next < std::size(cases); ++next) {
    const auto& c = cases[next];
    auto catalog = fetch_online_catalog(std::nullopt);
    if (c.body) {
      ASSERT_TRUE(catalog) << c.reply << ": " << catalog.error().message;
      EXPECT_EQ(*catalog, parse_json(*c.body)) << c.reply;
    } else {
      ASSERT_FALSE(catalog) << c.reply;
      EXPECT_EQ(catalog.error().message, c.error);
    }
  }
}

TEST_F(OnlineTest, CatalogUnreachableNamesTheService) {
  setenv("KORVENDAL_SERVICE_API_URL",
         ("https://127.0.0.1:" + std::to_string(kr::testing::closed_loopback_port())).c_str(), 1);
  auto catalog = fetch_online_catalog("all");
  // Cleared before the assertions, since a failing ASSERT leaves the test at once.
  unsetenv("KORVENDAL_SERVICE_API_URL");
  ASSERT_FALSE(catalog);
  EXPECT_TRUE(catalog.error().message.starts_with("无法连接授权服务器：")) << catalog.error().message;
  EXPECT_EQ(send_optin_telemetry("app_launch"), Value(nullptr));  // never fails
}

TEST_F(OnlineTest, TelemetryWithARefusedRefreshSignsOutAndStillGoes) {
  server_.post("/auth/token", [](const httplib::Request&, httplib::Response& res) { reply_json(res, 401, "{}"); });
  server_.post("/korvendal-api/api/v1/telemetry/event",
               [](const httplib::Request&, httplib::Response& res) { reply_json(res, 500, "{}"); });
  start();
  // The stored token expires at this very second, so telemetry must try a refresh first. The 401
  // removes the stored account, and the event then goes out without a bearer; its own 500 is
  // swallowed as well.
  signed_in(0);
  EXPECT_EQ(send_optin_telemetry("catalog_install"), Value(nullptr));
  EXPECT_FALSE(fs::exists(account_profile_path()));
  const auto seen = server_.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].path, "/auth/token");
  EXPECT_EQ(seen[1].path, "/korvendal-api/api/v1/telemetry/event");
  EXPECT_FALSE(seen[1].has_header("Authorization"));
  EXPECT_EQ(seen[1].body, R"({"event":"catalog_install","platform":"windows","version":")" +
                              std::string(kr::core::program_version) + R"("})");
}

// The check edits the install in place: custom shader code and image paths are cleared, while the
// preset, the layers and their depths survive.
TEST(CatalogInstallCheck, UnsafeIdsRefusedLocalPathsAndCustomCodeDropped) {
  struct Case {
    const char* id;
    bool accepted;
  } ids[] = {{"aurora-night_2", true}, {"", false},     {"../thumbs/x", false}, {"a b", false},
             {"a.b", false},           {"风景", false}, {"C:\\x", false},       {"x%2F", false}};
  for (const auto& c : ids) {
    CatalogInstall install{c.id, std::nullopt, std::nullopt};
    EXPECT_EQ(check_catalog_install(install).has_value(), c.accepted) << c.id;
  }
  // Each character is an allowed one, so the refusal comes from the length of 129 alone.
  CatalogInstall too_long{std::string(129, 'a'), std::nullopt, std::nullopt};
  EXPECT_FALSE(check_catalog_install(too_long));

  kr::core::ShaderConfig shader;
  shader.preset = "nebula";
  shader.custom_glsl = "void main(){}";
  shader.custom_hlsl = "float4 main() : SV_Target { return 0; }";
  kr::core::SceneConfig scene;
  scene.background_image = "/home/someone/.ssh/id_rsa";
  // Two layers show that losing an image path does not remove the layer or shift the next one.
  scene.layers.resize(2);
  scene.layers[0].image_path = "C:\\Users\\x\\secret.png";
  scene.layers[1].depth = 0.5f;
  CatalogInstall install{"night", shader, scene};
  ASSERT_TRUE(check_catalog_install(install));
  EXPECT_FALSE(install.shader->custom_glsl);
  EXPECT_FALSE(install.shader->custom_hlsl);
  EXPECT_EQ(install.shader->preset, "nebula");
  EXPECT_FALSE(install.scene->background_image);
  EXPECT_FALSE(install.scene->layers[0].image_path);
  EXPECT_EQ(install.scene->layers.size(), 2u);
  EXPECT_EQ(install.scene->layers[1].depth, 0.5f);
}

}  // namespace
}  // namespace kr::app::online
