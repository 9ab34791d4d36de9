/*
 * Writes a library wallpaper to a package file and brings such a file back into the library. An
 * import unpacks into the storage directory first and then adds the new item to the stored config,
 * so a package that cannot be unpacked leaves the library as it was. The command replies with both
 * the updated config and the new item.
 */
#include "kr/app/commands/package_commands.hpp"

#include "kr/core/json/json_codec.hpp"
#include "kr/core/model/path_text.hpp"
#include "kr/core/package/package.hpp"
#include "kr/core/store/config_store.hpp"
#include "kr/core/store/data_dirs.hpp"

namespace kr::app {

namespace fs = std::filesystem;
using kr::core::fail;
using kr::core::Result;

Result<void> export_krp(std::string_view wallpaper_id, const fs::path& out_path) {
  {
    const kr::core::Config config = kr::core::load_config_locked();
    // The item points into the local config, which must therefore stay alive until the package is
    // written.
    const kr::core::WallpaperItem* item = kr::core::find_wallpaper(config.wallpapers, wallpaper_id);
    if (item == nullptr) return fail("找不到该壁纸条目");
    return kr::core::write_krp_package(*item, out_path);
  }
}

Result<ImportedPackage> import_krp(const fs::path& krp_path) {
  {
    (void)kr::core::ensure_data_dirs();
    // This copy serves to find the storage directory. The item is later added to the config the
    // transaction passes in, so a change saved in between is not overwritten with this older
    // state.
    const kr::core::Config before = kr::core::load_config_locked();
    const fs::path storage = kr::core::wallpaper_storage_dir(before.settings.wallpaper_dir);
    (void)kr::core::ensure_storage_dirs(storage);
    auto item = kr::core::extract_krp_package(krp_path, storage / "packages", storage / "thumbs");
    if (!item) return std::unexpected(item.error());
    // The store's transaction (mutex, then the lock file) also refuses to
    // save over a config.json that exists but could not be read.
    auto saved = kr::core::update_config_locked(
        [&](kr::core::Config& config) { config.wallpapers.insert(config.wallpapers.begin(), *item); });
    if (!saved) return fail("保存壁纸库失败: " + kr::core::config_error_display(saved.error()));
    // The transaction copied the item into the config, so the local one is free to be moved out.
    return ImportedPackage{std::move(*saved), std::move(*item)};
  }
}

// Joins two JSON texts into one array, config first: {"a":1} and {"b":2} become [{"a":1},{"b":2}].
// The studio save replies through this function too, so a new order or shape changes both
// commands.
Result<std::string> import_krp_reply(const ImportedPackage& imported) {
  auto config = kr::core::json::to_json_compact(imported.config);
  if (!config) return std::unexpected(config.error());
  auto item = kr::core::json::to_json_compact(imported.item);
  if (!item) return std::unexpected(item.error());
  return "[" + *config + "," + *item + "]";
}

void register_package_commands(CommandTable& table, const CommandServices&) {
  table.add({"export_krp",
             CommandMode::async,
             {text_arg("wallpaperId"), text_arg("outPath")},
             [](CommandContext& c) -> CommandReply {
               auto done = export_krp(c.args.get<std::string>("wallpaperId"),
                                      kr::core::path_from_utf8(c.args.get<std::string>("outPath")));
               // The error is moved on whole, not rebuilt from its message.
               if (!done) return std::unexpected(std::move(done.error()));
               return reply_null();
             },
             "导出壁纸包线程异常: {}"});
  table.add({"import_krp",
             CommandMode::async,
             {text_arg("krpPath")},
             [](CommandContext& c) -> CommandReply {
               auto imported = import_krp(kr::core::path_from_utf8(c.args.get<std::string>("krpPath")));
               if (!imported) return std::unexpected(std::move(imported.error()));
               return import_krp_reply(*imported);
             },
             "导入壁纸包线程异常: {}"});
}

}  // namespace kr::app
