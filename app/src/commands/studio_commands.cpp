/*
 * Saves works made in the studio, adds web pages as wallpapers and writes snapshots to a path the
 * caller chose. A studio save settles the id, checks the input, writes thumbnail and package, and
 * then swaps the item into the stored config in one transaction. Files come before the config that
 * names them, and a superseded package is deleted after the config is saved. A running engine is
 * asked to reload at the end. Lookups use a config read at the start, while changes are made to
 * the one the transaction hands over.
 */
#include "kr/app/commands/studio_commands.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "kr/app/commands/engine_commands.hpp"
#include "kr/app/commands/package_commands.hpp"
#include "kr/app/online/online_catalog.hpp"
#include "kr/core/model/path_text.hpp"
#include "kr/core/model/text.hpp"
#include "kr/core/model/uuid.hpp"
#include "kr/core/package/package.hpp"
#include "kr/core/package/package_paths.hpp"
#include "kr/core/package/storage.hpp"
#include "kr/core/store/config_store.hpp"
#include "kr/core/store/data_dirs.hpp"
#include "kr/core/time/time_format.hpp"
#include "kr/core/update/base64url.hpp"
#include "kr/engine/control/ipc_protocol.hpp"

namespace kr::app {

namespace fs = std::filesystem;
namespace timeout = kr::engine::ipc_timeout;
using kr::core::Config;
using kr::core::fail;
using kr::core::Result;
using kr::core::WallpaperItem;
using kr::core::WallpaperKind;

namespace {

// The view borrows the bytes, so the vector must outlive it and must not be resized while the view
// is in use.
std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::string store_error(const kr::core::ConfigStoreError& e) { return kr::core::config_error_display(e); }

// substr shortens its count to what is there, so a text shorter than the prefix compares unequal
// instead of being read past its end.
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// A catalog item brings no local paths and no custom shader code; a work of
// the user's own (or one already in the library) keeps what it has.
Result<void> check_if_catalog_install(CreativeWallpaperInput& input, const std::string& id, const Config& before) {
  if (kr::core::find_wallpaper(before.wallpapers, id) != nullptr || !online::is_fetched_catalog_id(id)) return {};
  online::CatalogInstall install{id, std::move(input.shader), std::move(input.scene)};
  auto checked = online::check_catalog_install(install);
  // Shader and scene were moved out for the check and are moved back before its result is
  // returned, so the input has them again whether or not the check passed.
  input.shader = std::move(install.shader);
  input.scene = std::move(install.scene);
  return checked;
}

// Builds a complete item from the new input and moves the tags, shader and scene out of it. What
// the input cannot supply, the favourite mark, adjustments and last use, is carried over from the
// existing item. The path stays empty; the caller sets it once the package is written.
WallpaperItem studio_item(CreativeWallpaperInput& input, const std::string& id, const WallpaperItem* existing,
                          std::optional<fs::path> thumbnail) {
  WallpaperItem w;
  w.id = id;
  w.title = std::string(kr::core::trim_white_space(input.title));
  // Tested after trimming, so a title of nothing but spaces gets the default as well.
  if (w.title.empty()) w.title = "自定义作品";
  w.kind = input.kind;
  w.width = 3840;
  w.height = 2160;
  // Kinds other than shader and scene keep the default codec text.
  if (input.kind == WallpaperKind::shader) w.codec = "实时渲染";
  if (input.kind == WallpaperKind::scene) w.codec = "动态场景";
  w.fps = 60.0f;
  w.added_at = kr::core::format_rfc3339_now();
  w.thumbnail = std::move(thumbnail);
  w.tags = std::move(input.tags);
  // A work without an earlier version starts as no favourite; the null test must come before the
  // member is read.
  w.favorite = existing != nullptr && existing->favorite;
  w.shader = std::move(input.shader);
  w.scene = std::move(input.scene);
  if (existing != nullptr) {
    w.adjustments = existing->adjustments;
    w.last_used_at = existing->last_used_at;
  }
  return w;
}

}  // namespace

// Names the package after the title and adds the id if another item already uses that path. If the
// cleaned name is "Rain" and a different work holds Rain.krp, the result is "Rain-" plus the id. A
// work's own package does not count as taken, so saving it again under the same title reuses its
// file.
fs::path studio_package_path(const fs::path& studio, std::string_view title, std::string_view id,
                             const std::vector<WallpaperItem>& library) {
  const std::string name = kr::core::sanitize_file_name(title, id);
  const fs::path plain = studio / kr::core::path_from_utf8(name + ".krp");
  // Compares against the paths recorded in the library, not against the files on disk.
  const bool taken = std::any_of(library.begin(), library.end(),
                                 [&](const WallpaperItem& w) { return w.id != id && w.path == plain; });
  if (!taken) return plain;
  return studio / kr::core::path_from_utf8(fmt::format("{}-{}.krp", name, id));
}

// Takes the input by value because its parts are moved into the new item. A failed id check,
// catalog check or config save ends the call; a failed thumbnail or package write does not.
Result<SavedCreative> save_creative_wallpaper(CreativeWallpaperInput input, const CommandServices& s) {
  (void)kr::core::ensure_data_dirs();
  const Config before = kr::core::load_config_locked();
  // A blank id counts as missing and gets a new UUID. An id already in the library makes this an
  // update of that item.
  std::string id = input.id && !kr::core::is_blank(*input.id) ? *input.id : kr::core::new_uuid_v4();
  // The id names the thumbnail and may name the package: only safe ids.
  if (auto safe = kr::core::safe_file_id(id); !safe) return std::unexpected(safe.error());
  // Comes before the thumbnail and package are written, so a refused work leaves neither behind.
  if (auto checked = check_if_catalog_install(input, id, before); !checked) return std::unexpected(checked.error());

  const fs::path storage = kr::core::wallpaper_storage_dir(before.settings.wallpaper_dir);
  (void)kr::core::ensure_storage_dirs(storage);
  // Points into the config read above, so that config must not change or go away while this
  // pointer is in use.
  const WallpaperItem* existing = kr::core::find_wallpaper(before.wallpapers, id);
  // Starts from the earlier thumbnail, which is kept when no new one is sent or the new one cannot
  // be decoded or written.
  std::optional<fs::path> thumbnail = existing != nullptr ? existing->thumbnail : std::nullopt;
  if (input.thumbnail_base64) {
    if (auto bytes = kr::core::decode_data_url(*input.thumbnail_base64, studio_data_url_comma)) {
      const fs::path target = storage / "thumbs" / kr::core::path_from_utf8(id + ".png");
      if (kr::core::write_file_atomic(target, as_text(*bytes))) thumbnail = target;
    }
  }
  WallpaperItem item = studio_item(input, id, existing, std::move(thumbnail));
  const fs::path package = studio_package_path(storage / "studio", item.title, id, before.wallpapers);
  // The path is set once the package has been written and stays empty otherwise; the transaction
  // below tests for that.
  if (kr::core::write_krp_package(item, package)) item.path = package;

  // Filled inside the transaction but acted on after the save has succeeded, so the old file is
  // not deleted while the stored config may still name it.
  std::optional<fs::path> replaced_package;
  // Searches by id again, because the earlier pointer belongs to another copy of the config.
  auto saved = kr::core::update_config_locked([&](Config& c) {
    auto it =
        std::find_if(c.wallpapers.begin(), c.wallpapers.end(), [&](const WallpaperItem& w) { return w.id == id; });
    // A new work goes to the front of the list; an existing one keeps its position.
    if (it == c.wallpapers.end()) {
      c.wallpapers.insert(c.wallpapers.begin(), item);
      return;
    }
    // Only a package that was written replaces the earlier one.
    if (!item.path.empty() && !it->path.empty() && it->path != item.path) replaced_package = it->path;
    *it = item;
  });
  if (!saved) return fail(fmt::format("保存创作壁纸失败: {}", store_error(saved.error())));
  // A renamed work leaves its old package behind only when nothing else uses it.
  if (replaced_package && kr::core::path_within(storage / "studio", *replaced_package) &&
      std::none_of(saved->wallpapers.begin(), saved->wallpapers.end(),
                   [&](const WallpaperItem& w) { return w.path == *replaced_package; })) {
    // Reached when the old package lies in the studio folder and no saved item uses it, so a path
    // elsewhere is left alone. A failed removal is ignored, since the work itself is already
    // saved.
    std::error_code ec;
    fs::remove(*replaced_package, ec);
  }
  // Follows the save, so that a reload finds the new item in the stored config.
  reload_running_engine(s, timeout::ping_before_reload_studio);
  return SavedCreative{std::move(*saved), std::move(item)};
}

// Adds a web page to the front of the library. The page is not fetched; the checks concern the
// text of the link, and the title comes from the caller or from the link's host part.
Result<Config> import_web_url(std::string_view url_text, const std::optional<std::string>& title) {
  const std::string url(kr::core::trim_white_space(url_text));
  // Checked on the trimmed text and case-sensitive, so the scheme must be in lower case.
  if (!starts_with(url, "https://") && !starts_with(url, "http://")) {
    return fail("网页壁纸链接必须以 https:// 或 http:// 开头");
  }
  // The limit is in bytes: 2048 pass and 2049 are refused.
  if (url.size() > 2048) return fail("网页链接长度超过限制");

  WallpaperItem w;
  if (title && !kr::core::is_blank(*title)) {
    w.title = std::string(kr::core::trim_white_space(*title));
  } else {
    std::string_view host = url;
    while (starts_with(host, "https://")) host.remove_prefix(8);
    while (starts_with(host, "http://")) host.remove_prefix(7);
    // With the scheme removed, "host/a/b" gives "host". When there is no slash, find returns npos
    // and the whole rest becomes the title.
    w.title = std::string(host.substr(0, host.find('/')));
  }
  std::string hex = kr::core::new_uuid_v4();
  // A UUID text has 36 characters, 4 of them hyphens. Removing those leaves 32 hex digits, and the
  // first 10 after "web-" make an id of 14 characters.
  std::erase(hex, '-');
  w.id = "web-" + hex.substr(0, 10);
  // For this kind the path field holds a link and not a file, so code that opens paths has to look
  // at the kind first, as the lock screen choice does.
  w.path = kr::core::path_from_utf8(url);
  w.kind = WallpaperKind::web;
  w.width = 3840;
  w.height = 2160;
  w.codec = "Web URL";
  w.fps = 60.0f;
  w.added_at = kr::core::format_rfc3339_now();
  w.tags = {"网页", "在线"};

  auto saved = kr::core::update_config_locked([&](Config& c) { c.wallpapers.insert(c.wallpapers.begin(), w); });
  if (!saved) return fail(fmt::format("保存网页壁纸失败: {}", store_error(saved.error())));
  // Moves the config out of the result, which avoids a copy of the whole library.
  return std::move(*saved);
}

// Decodes before it touches the target, so a bad data URL leaves an existing file there unchanged.
// The comma rule is the same one used for studio thumbnails.
Result<void> save_snapshot_png(std::string_view data_url, const fs::path& out_path) {
  auto bytes = kr::core::decode_data_url(data_url, studio_data_url_comma);
  if (!bytes) return fail(fmt::format("快照图片解码失败: {}", bytes.error().message));
  if (auto written = kr::core::write_chosen_file(out_path, as_text(*bytes)); !written) {
    return fail(fmt::format("保存快照失败: {}", written.error().message));
  }
  return {};
}

void register_studio_commands(CommandTable& table, const CommandServices& s) {
  using ShaderArg = std::optional<kr::core::ShaderConfig>;
  using SceneArg = std::optional<kr::core::SceneConfig>;
  table.add(
      {"save_creative_wallpaper",
       CommandMode::sync,
       {optional_text_arg("id"), text_arg("title"),
        enum_arg<WallpaperKind, kr::core::wallpaper_kind_from_value>("kind"), texts_arg("tags"),
        object_arg<ShaderArg, kr::core::shader_config_from_value>("shader", true),
        object_arg<SceneArg, kr::core::scene_config_from_value>("scene", true), optional_text_arg("thumbnailBase64")},
       [s](CommandContext& c) -> CommandReply {
         // Optional fields are filled in when their argument is found; otherwise they keep their
         // empty defaults, which the save treats as not given.
         CreativeWallpaperInput input;
         if (const auto* id = c.args.find<std::string>("id")) input.id = *id;
         input.title = c.args.get<std::string>("title");
         input.kind = c.args.get<WallpaperKind>("kind");
         input.tags = c.args.get<std::vector<std::string>>("tags");
         // The argument type is itself an optional, so even a found one may be empty. Both cases
         // leave the work without a shader.
         if (const auto* shader = c.args.find<ShaderArg>("shader")) input.shader = *shader;
         if (const auto* scene = c.args.find<SceneArg>("scene")) input.scene = *scene;
         if (const auto* thumb = c.args.find<std::string>("thumbnailBase64")) input.thumbnail_base64 = *thumb;
         auto saved = save_creative_wallpaper(std::move(input), s);
         if (!saved) return fail(saved.error().message);
         // Replies in the same [config, item] form as a package import.
         return import_krp_reply({std::move(saved->config), std::move(saved->item)});
       }});
  table.add({"import_web_url",
             CommandMode::sync,
             {text_arg("url"), optional_text_arg("title")},
             [](CommandContext& c) -> CommandReply {
               std::optional<std::string> title;
               if (const auto* t = c.args.find<std::string>("title")) title = *t;
               auto saved = import_web_url(c.args.get<std::string>("url"), title);
               if (!saved) return fail(saved.error().message);
               // The reply is made from the saved config; the new page was put at the front of its
               // wallpaper list.
               return reply_config(*saved);
             }});
  table.add({"save_snapshot_png",
             CommandMode::sync,
             {text_arg("dataUrl"), text_arg("outPath")},
             [](CommandContext& c) -> CommandReply {
               auto done = save_snapshot_png(c.args.get<std::string>("dataUrl"),
                                             kr::core::path_from_utf8(c.args.get<std::string>("outPath")));
               if (!done) return fail(done.error().message);
               return reply_null();
             }});
}

}  // namespace kr::app
