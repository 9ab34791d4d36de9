#pragma once
// The curated online wallpaper catalog and the opt-in usage events, both on
// the maker's service API.
#include <optional>
#include <string>
#include <string_view>

#include "kr/core/json/json.hpp"
#include "kr/core/model/error.hpp"
#include "kr/core/model/scene.hpp"
#include "kr/core/model/shader_config.hpp"

namespace kr::app::online {

// "/api/v1/catalog", with "?category=" and the percent-encoded category
// unless it is absent, empty or "all".
std::string catalog_path(const std::optional<std::string>& category);
// RFC 3986 query value: unreserved ASCII stays, every other byte is %XX.
std::string percent_encode_query_value(std::string_view text);

// The command bodies.
kr::core::Result<kr::core::json::Value> fetch_online_catalog(const std::optional<std::string>& category);
kr::core::json::Value send_optin_telemetry(std::string_view event);

// What a catalog item may bring into the library: its id must be made of
// ASCII letters, digits, "-" and "_" (it becomes file names); local image
// paths and custom shader code are dropped, since the catalog is outside
// input and neither may reach the user's files or the GPU unchecked.
struct CatalogInstall {
  std::string id;
  std::optional<kr::core::ShaderConfig> shader;
  std::optional<kr::core::SceneConfig> scene;
};
kr::core::Result<void> check_catalog_install(CatalogInstall& install);

// True for the id of an item of a catalog this process fetched: a studio
// save under such an id that the library does not hold yet is an install
// from the catalog, and goes through check_catalog_install.
bool is_fetched_catalog_id(std::string_view id);

}  // namespace kr::app::online
