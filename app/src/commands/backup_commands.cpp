/*
 * Saves the user's settings to a backup file and restores them into the current config. Export
 * copies selected parts of the config, plus the wallpaper adjustments that differ from neutral,
 * keyed by wallpaper id. Import checks the whole file before it updates the stored config, then
 * asks a running engine to reload.
 */
#include "kr/app/commands/backup_commands.hpp"

#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "kr/app/commands/engine_commands.hpp"
#include "kr/app/commands/registration_commands.hpp"
#include "kr/core/model/adjustments.hpp"
#include "kr/core/model/path_text.hpp"
#include "kr/core/model/text.hpp"
#include "kr/core/platform/files.hpp"
#include "kr/core/store/config_store.hpp"
#include "kr/core/store/data_dirs.hpp"
#include "kr/core/time/time_format.hpp"
#include "kr/engine/control/ipc_protocol.hpp"

namespace kr::app {

namespace fs = std::filesystem;
namespace timeout = kr::engine::ipc_timeout;
using kr::core::Config;
using kr::core::fail;
using kr::core::Result;

// The playback rate has a tolerance of 0.01, so 1.005 is neutral and 1.05 is not. Either override
// being set is enough to keep the adjustments in a backup.
bool adjustments_are_neutral(const kr::core::WallpaperAdjustments& a) {
  return kr::core::adjustments_are_identity(a) && std::fabs(a.playback_rate - 1.0f) <= 0.01f && !a.mute_override &&
         !a.volume_override;
}

ConfigBackupPayload make_backup_payload(const Config& config, std::string exported_at) {
  ConfigBackupPayload p;
  p.exported_at = std::move(exported_at);
  p.settings = config.settings;
  p.playlists = config.playlists;
  p.schedule = config.schedule;
  p.profiles = config.profiles;
  p.folders = config.folders;
  for (const auto& item : config.wallpapers) {
    if (!adjustments_are_neutral(item.adjustments)) p.adjustments_by_id[item.id] = item.adjustments;
  }
  return p;
}

Result<void> export_config_backup(const fs::path& out_path) {
  const ConfigBackupPayload payload =
      make_backup_payload(kr::core::load_config_locked(), kr::core::format_rfc3339_now());
  auto text = kr::core::to_json_pretty(payload);
  if (!text) return fail(fmt::format("导出配置备份失败: {}", text.error().message));
  // Replaced whole: a failed export leaves the earlier backup as it was.
  if (auto written = kr::core::write_chosen_file(out_path, *text); !written) {
    return fail(fmt::format("导出配置备份失败: {}", written.error().message));
  }
  return {};
}

Result<Config> import_config_backup(const fs::path& in_path, const CommandServices& s) {
  // The size limit keeps a wrongly chosen huge file from being loaded whole.
  auto bytes = kr::core::platform::files().read_regular_file(in_path, backup_max_bytes);
  if (!bytes) return fail(fmt::format("读取备份文件失败: {}", bytes.error().message));
  if (!kr::core::is_valid_utf8(*bytes)) return fail("读取备份文件失败: stream did not contain valid UTF-8");
  auto payload = kr::core::from_json_text<ConfigBackupPayload>(*bytes);
  if (!payload) return fail(fmt::format("备份文件格式无效: {}", payload.error().message));
  // Autostart is taken from this machine's present state, so a backup made elsewhere does not
  // change what the settings say about it.
  payload->settings.autostart = autostart_enabled();

  auto saved = kr::core::update_config_locked([&](Config& c) {
    c.settings = payload->settings;
    c.playlists = payload->playlists;
    c.schedule = payload->schedule;
    // Empty profiles or folders in the backup leave the current ones in place, while settings,
    // playlists and schedule are replaced even when empty.
    if (!payload->profiles.empty()) c.profiles = payload->profiles;
    if (!payload->folders.empty()) c.folders = payload->folders;
    for (auto& item : c.wallpapers) {
      // The wallpaper list itself is not restored. A wallpaper without an entry keeps its current
      // adjustments, and an entry for an unknown id is ignored.
      if (auto it = payload->adjustments_by_id.find(item.id); it != payload->adjustments_by_id.end()) {
        // The file may have been edited by hand, so its values are clamped before they are stored.
        item.adjustments = kr::core::clamp_adjustments(it->second);
      }
    }
  });
  if (!saved) return fail(fmt::format("写入恢复配置失败: {}", kr::core::config_error_display(saved.error())));
  // This comes after the save, so that the engine reloads the restored config and not the old one.
  reload_running_engine(s, timeout::ping_before_reload);
  return std::move(*saved);
}

// Both rows are sync and share the dispatcher's queue thread, so an import and an export started
// as commands do not overlap.
void register_backup_commands(CommandTable& table, const CommandServices& s) {
  table.add({"export_config_backup", CommandMode::sync, {text_arg("outPath")}, [](CommandContext& c) -> CommandReply {
               auto done = export_config_backup(kr::core::path_from_utf8(c.args.get<std::string>("outPath")));
               if (!done) return fail(done.error().message);
               return reply_null();
             }});
  // The services are captured by value because the body runs long after this function's reference
  // may have ended.
  table.add({"import_config_backup", CommandMode::sync, {text_arg("inPath")}, [s](CommandContext& c) -> CommandReply {
               auto saved = import_config_backup(kr::core::path_from_utf8(c.args.get<std::string>("inPath")), s);
               if (!saved) return fail(saved.error().message);
               return reply_config(*saved);
             }});
}

}  // namespace kr::app
