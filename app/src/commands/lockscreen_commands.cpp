/*
 * Finds a still image for the lock screen and hands it to a LockScreen object. A snapshot sent by
 * the caller wins and is first saved as a file in the data directory; without one, the chosen
 * wallpaper supplies its own image or its thumbnail. The resulting path is checked, resolved to an
 * absolute one, opened and then set, and a failure at one of these steps ends the run with its own
 * message.
 */
#include "kr/app/commands/lockscreen_commands.hpp"

#include <system_error>

#include <fmt/format.h>

#include "kr/app/commands/chosen_wallpaper.hpp"
#include "kr/core/model/path_text.hpp"
#include "kr/core/model/text.hpp"
#include "kr/core/store/config_store.hpp"
#include "kr/core/store/data_dirs.hpp"
#include "kr/core/update/base64url.hpp"

namespace kr::app {

namespace fs = std::filesystem;
using kr::core::fail;
using kr::core::Result;

namespace {

// The error_code overload does not throw, so a path that cannot be examined simply counts as no
// regular file. Symbolic links are followed.
bool names_regular_file(const fs::path& p) {
  std::error_code ec;
  return !p.empty() && fs::is_regular_file(p, ec);
}

Result<fs::path> write_snapshot(std::string_view data_url) {
  // The text after "base64," (all of it without one), trimmed.
  const auto marker = data_url.find("base64,");
  // The 7 is the length of "base64,". In "data:image/png;base64,AAAA" the marker is at 15, so the
  // payload starts at 22 and is "AAAA".
  std::string_view payload = marker == std::string_view::npos ? data_url : data_url.substr(marker + 7);
  auto bytes = kr::core::base64_decode(kr::core::trim_white_space(payload));
  if (!bytes) return fail(fmt::format("解码锁屏快照失败: {}", bytes.error().message));
  // A fixed name, so a new snapshot takes the place of the last one and snapshots do not pile up.
  const fs::path snapshot = kr::core::data_dir() / "lockscreen.png";
  const std::string_view data(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (auto written = kr::core::write_file_atomic(snapshot, data); !written) {
    return fail(fmt::format("写入锁屏快照失败: {}", written.error().message));
  }
  return snapshot;
}

}  // namespace

Result<fs::path> choose_lockscreen_image(const kr::core::Config& config, const std::optional<std::string>& wallpaper_id,
                                         const std::optional<std::string>& snapshot_data_url) {
  // A snapshot that is not blank settles the choice: if it cannot be decoded or written, that
  // error is returned and no wallpaper is tried in its place.
  if (snapshot_data_url && !kr::core::is_blank(*snapshot_data_url)) return write_snapshot(*snapshot_data_url);

  const kr::core::WallpaperItem* item = chosen_wallpaper(config, wallpaper_id);
  if (item == nullptr) return fail("当前没有可同步的壁纸");
  // The kind is tested first because the path of another kind need not be a picture. An image
  // whose file is gone still gets a chance through its thumbnail.
  if (item->kind == kr::core::WallpaperKind::image && names_regular_file(item->path)) return item->path;
  if (item->thumbnail && names_regular_file(*item->thumbnail)) return *item->thumbnail;
  return fail("该动态壁纸暂无静帧文件，请先点击「预览」或导入静态图/视频缩略图后再同步锁屏");
}

Result<std::string> sync_lockscreen_wallpaper(const std::optional<std::string>& wallpaper_id,
                                              const std::optional<std::string>& snapshot_data_url,
                                              LockScreen& lock_screen) {
  const kr::core::Config config = kr::core::load_config_locked();
  (void)kr::core::ensure_data_dirs();
  // The data directories are prepared before this call because it may write the snapshot there.
  auto chosen = choose_lockscreen_image(config, wallpaper_id, snapshot_data_url);
  if (!chosen) return std::unexpected(chosen.error());
  const std::string chosen_text = kr::core::to_valid_utf8(kr::core::utf8_from_path(*chosen));
  // This also covers a snapshot just written, which the choice above returns without a look at the
  // disk.
  if (!names_regular_file(*chosen)) return fail(fmt::format("锁屏图片文件不存在: {}", chosen_text));
  std::error_code ec;
  fs::path absolute = fs::canonical(*chosen, ec);
  // When the path cannot be resolved, the unresolved one is still tried, and opening it decides.
  if (ec) absolute = *chosen;
  auto image = lock_screen.open_image(absolute);
  if (!image) return fail(fmt::format("读取锁屏图片文件失败: {}", image.error().message));
  if (auto set = lock_screen.set_image(std::move(*image)); !set) {
    return fail(fmt::format("设置 Windows 锁屏壁纸失败: {}", set.error().message));
  }
  // The caller gets the path as chosen, not the resolved form that was opened.
  return chosen_text;
}

void register_lockscreen_commands(CommandTable& table, const CommandServices&) {
  table.add({"sync_lockscreen_wallpaper",
             CommandMode::async,
             {optional_text_arg("wallpaperId"), optional_text_arg("snapshotDataUrl")},
             [](CommandContext& c) -> CommandReply {
               std::optional<std::string> id;
               std::optional<std::string> snapshot;
               if (const auto* v = c.args.find<std::string>("wallpaperId")) id = *v;
               if (const auto* v = c.args.find<std::string>("snapshotDataUrl")) snapshot = *v;
               // Made here and passed by reference, so the function itself does not depend on
               // where the lock screen comes from.
               auto lock_screen = make_lock_screen();
               auto set = sync_lockscreen_wallpaper(id, snapshot, *lock_screen);
               if (!set) return fail(set.error().message);
               return reply_value(kr::core::json::Value(std::move(*set)));
             },
             "同步锁屏线程异常: {}"});
}

}  // namespace kr::app
