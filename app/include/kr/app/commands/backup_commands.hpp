#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "kr/app/bridge/dispatcher.hpp"
#include "kr/app/commands/command_services.hpp"
#include "kr/core/json/json_codec.hpp"
#include "kr/core/model/config.hpp"
#include "kr/core/model/error.hpp"

// The settings part of the configuration saved to a backup file and
// restored from it; the library, the layout, the assignments and the active
// profile are not part of a backup.
namespace kr::app {

struct ConfigBackupPayload {
  std::uint32_t version = 1;
  std::string exported_at;
  kr::core::Settings settings;
  std::vector<kr::core::Playlist> playlists;
  kr::core::ScheduleConfig schedule;
  std::vector<kr::core::WallpaperProfile> profiles;
  std::vector<kr::core::WallpaperFolder> folders;
  std::map<std::string, kr::core::WallpaperAdjustments> adjustments_by_id;
};

// The largest backup file an import reads: far above any real backup, far
// below what could hurt the process.
inline constexpr std::uint64_t backup_max_bytes = 16u << 20;

// Adjustments that change nothing worth keeping.
bool adjustments_are_neutral(const kr::core::WallpaperAdjustments& a);

// The payload of a configuration at `exported_at`.
ConfigBackupPayload make_backup_payload(const kr::core::Config& config, std::string exported_at);

// Errors: "导出配置备份失败: {}".
kr::core::Result<void> export_config_backup(const std::filesystem::path& out_path);
// The configuration as saved. Nothing changes when it fails. Errors:
// "读取备份文件失败: {}", "备份文件格式无效: {}", "写入恢复配置失败: {}".
kr::core::Result<kr::core::Config> import_config_backup(const std::filesystem::path& in_path,
                                                        const CommandServices& services);

// export_config_backup and import_config_backup.
void register_backup_commands(CommandTable& table, const CommandServices& services);

}  // namespace kr::app

template <>
struct kr::core::json::Describe<kr::app::ConfigBackupPayload> {
  using P = kr::app::ConfigBackupPayload;
  static constexpr std::string_view name = "ConfigBackupPayload";
  static constexpr auto fields = std::tuple{
      field("version", &P::version).required(),
      field("exportedAt", &P::exported_at).required(),
      field("settings", &P::settings).required(),
      field("playlists", &P::playlists).required(),
      field("schedule", &P::schedule).required(),
      field("profiles", &P::profiles),
      field("folders", &P::folders),
      field("adjustmentsById", &P::adjustments_by_id),
  };
};
