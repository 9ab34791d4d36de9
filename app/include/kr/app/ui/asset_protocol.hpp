#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kr/core/model/config.hpp"
#include "kr/core/model/error.hpp"

namespace kr::app {

// Where the page lives and where local files are served from. The page turns a
// local path into "asset://localhost/" + the path's URI-component encoding.
inline constexpr std::string_view app_scheme = "korvendal";
inline constexpr std::string_view app_origin = "korvendal://localhost";
inline constexpr std::string_view asset_scheme = "asset";
inline constexpr std::string_view asset_url_prefix = "asset://localhost/";

// The local files the asset protocol may serve: everything below `folders`,
// and exactly the `files` listed.
struct AssetScope {
  std::vector<std::filesystem::path> folders;
  std::vector<std::filesystem::path> files;
};
using AssetScopeSource = std::function<AssetScope()>;

// The data folder, the storage folder and the files the library references:
// media, thumbnails, variants and scene images (a web item's address is none).
AssetScope asset_scope_for(const kr::core::Config& config, const std::filesystem::path& data_dir,
                           const std::filesystem::path& storage_dir);

// asset_scope_for over the stored configuration.
AssetScope library_asset_scope();

// The local path an asset address names, or nothing when it is not one.
std::optional<std::string> asset_path_from_url(std::string_view url);

// The canonical path of `path` (links resolved) when it is an existing regular
// file inside `scope`; folders are never served.
kr::core::Result<std::filesystem::path> resolve_in_scope(const AssetScope& scope, const std::filesystem::path& path);

// What to send for one asset request.
struct AssetReply {
  int status = 200;  // 200, 206, 403, 404, 405 or 416
  std::filesystem::path file;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::vector<std::pair<std::string, std::string>> headers;
};

// Largest slice sent for one Range request; media elements ask again for more.
inline constexpr std::uint64_t max_range_slice = 8ull << 20;

// Decides the reply to a request for `url` with the request's method and its
// Range header (empty when absent). Only GET and HEAD are served.
AssetReply plan_asset_reply(const AssetScope& scope, std::string_view method, std::string_view url,
                            std::string_view range_header);

// The media type served for a file name.
std::string_view asset_mime_type(const std::filesystem::path& file);

}  // namespace kr::app
