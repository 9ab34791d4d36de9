#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kr/app/bridge/dispatcher.hpp"
#include "kr/app/commands/command_services.hpp"
#include "kr/core/model/config.hpp"
#include "kr/core/model/error.hpp"
#include "kr/core/update/base64url.hpp"

// Content made in the page: studio works (shader wallpapers and scenes)
// with a thumbnail and a package, web pages, and snapshot pictures.
namespace kr::app {

struct CreativeWallpaperInput {
  std::optional<std::string> id;
  std::string title;
  kr::core::WallpaperKind kind = kr::core::WallpaperKind::shader;
  std::vector<std::string> tags;
  std::optional<kr::core::ShaderConfig> shader;
  std::optional<kr::core::SceneConfig> scene;
  std::optional<std::string> thumbnail_base64;
};

// A studio thumbnail and a snapshot are the text after the first comma of
// their data URL (all of it without one).
inline constexpr kr::core::DataUrlComma studio_data_url_comma = kr::core::DataUrlComma::first;

struct SavedCreative {
  kr::core::Config config;  // as saved
  kr::core::WallpaperItem item;
};

// The studio package of a work: "{title}.krp" in `studio`, the title made
// file-name-safe (the id when nothing of it is left); when another entry
// of the library already keeps its package under that name, "{title}-{id}.krp",
// so two works of one title never share a file.
std::filesystem::path studio_package_path(const std::filesystem::path& studio, std::string_view title,
                                          std::string_view id, const std::vector<kr::core::WallpaperItem>& library);

// Errors: "壁纸 ID 含有不允许的字符: {}", the catalog check's text, "保存创作壁纸失败: {}".
kr::core::Result<SavedCreative> save_creative_wallpaper(CreativeWallpaperInput input, const CommandServices& services);
// Errors: "网页壁纸链接必须以 https:// 或 http:// 开头", "网页链接长度超过限制", "保存网页壁纸失败: {}".
kr::core::Result<kr::core::Config> import_web_url(std::string_view url, const std::optional<std::string>& title);
// Errors: "快照图片解码失败: {}", "保存快照失败: {}".
kr::core::Result<void> save_snapshot_png(std::string_view data_url, const std::filesystem::path& out_path);

// save_creative_wallpaper, import_web_url and save_snapshot_png.
void register_studio_commands(CommandTable& table, const CommandServices& services);

}  // namespace kr::app
