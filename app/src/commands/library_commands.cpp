#include "kr/app/commands/library_commands.hpp"

#include "kr/app/library/library_health.hpp"
#include "kr/app/library/media_import.hpp"
#include "kr/app/library/storage_info.hpp"
#include "kr/core/store/config_store.hpp"

namespace kr::app {

namespace {

CommandReply report_reply(const kr::core::Result<ImportReport>& report) {
  if (!report) return std::unexpected(report.error());
  return write_import_report(*report);
}

}  // namespace

void register_library_commands(CommandTable& table, const CommandServices&) {
  table.add(
      {"import_files",
       CommandMode::async,
       {texts_arg("paths")},
       [](CommandContext& c) { return report_reply(import_files(c.args.get<std::vector<std::string>>("paths"))); },
       "导入壁纸线程异常: {}"});
  table.add({"scan_wallpaper_dir",
             CommandMode::async,
             {},
             [](CommandContext&) { return report_reply(scan_wallpaper_dir()); },
             "扫描壁纸目录线程异常: {}"});
  // A failed check answers the runtime's description alone.
  table.add({"check_library_health", CommandMode::async, {}, [](CommandContext&) {
               const kr::core::Config config = kr::core::load_config_locked();
               return reply_record(check_library_health(config.wallpapers));
             }});
  table.add({"get_wallpaper_storage_info",
             CommandMode::async,
             {},
             [](CommandContext&) { return reply_record(get_wallpaper_storage_info()); },
             "读取壁纸存储信息失败: {}"});
}

}  // namespace kr::app
