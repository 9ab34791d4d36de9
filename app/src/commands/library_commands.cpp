/*
 * Registers the commands that import, scan, check, move and transcode wallpaper files. The work
 * itself is in the library functions; the handlers unpack arguments and turn results into replies.
 * All of them are registered as async. Two do more than that: switching the folder tells a running
 * engine, and transcoding sends progress events before its reply.
 */
#include "kr/app/commands/library_commands.hpp"

#include <chrono>

#include "kr/app/commands/engine_commands.hpp"

#include "kr/app/library/library_health.hpp"
#include "kr/app/library/media_import.hpp"
#include "kr/app/library/storage_info.hpp"
#include "kr/app/library/storage_migration.hpp"
#include "kr/app/library/transcode.hpp"
#include "kr/core/store/config_store.hpp"

namespace kr::app {

namespace {

// A failed import or scan keeps its own error; only a finished report is written as JSON.
CommandReply report_reply(const kr::core::Result<ImportReport>& report) {
  if (!report) return std::unexpected(report.error());
  return write_import_report(*report);
}

}  // namespace

void register_library_commands(CommandTable& table, const CommandServices& services) {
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
               // The check works on this copy, so config changes made while it runs do not show in
               // its result.
               const kr::core::Config config = kr::core::load_config_locked();
               return reply_record(check_library_health(config.wallpapers));
             }});
  table.add({"get_wallpaper_storage_info",
             CommandMode::async,
             {},
             [](CommandContext&) { return reply_record(get_wallpaper_storage_info()); },
             "读取壁纸存储信息失败: {}"});
  // The engine hears of the new folder once the locks are released, before
  // the page does.
  table.add({"set_wallpaper_dir",
             CommandMode::async,
             {optional_text_arg("newDir"), bool_arg("migrateFiles")},
             [services](CommandContext& c) -> CommandReply {
               // A missing newDir is passed on as no value, which keeps it distinct from an empty
               // text.
               const std::string* dir = c.args.find<std::string>("newDir");
               auto result = set_wallpaper_dir(dir ? std::optional<std::string>(*dir) : std::nullopt,
                                               c.args.get<bool>("migrateFiles"));
               if (!result) return std::unexpected(std::move(result.error()));
               // Reached only after a successful switch. The ping waits at most 500 ms, and since
               // its outcome is ignored, an engine that does not answer cannot turn the finished
               // switch into an error.
               reload_running_engine(services, std::chrono::milliseconds(500));
               return write_set_dir_result(*result);
             },
             "切换壁纸目录线程异常: {}"});
  table.add({"transcode_variant",
             CommandMode::async,
             {text_arg("wallpaperId"), u32_arg("targetHeight")},
             [](CommandContext& c) -> CommandReply {
               const std::string& id = c.args.get<std::string>("wallpaperId");
               const std::uint32_t height = c.args.get<std::uint32_t>("targetHeight");
               TranscodeOptions options;
               // The callback refers to id, height and c in this handler, so it may be called only
               // while transcode_variant is running. It reports the percentage together with the
               // wallpaper and variant it belongs to.
               options.progress = [&](std::uint32_t percent) {
                 const TranscodeProgress p{id, std::string(variant_label(height)), percent};
                 // A progress record that cannot be written as JSON is skipped, and the
                 // transcoding goes on.
                 if (auto payload = kr::core::json::to_json_compact(p)) c.emit(transcode_progress_event, *payload);
               };
               auto saved = transcode_variant(id, height, options);
               if (!saved) return std::unexpected(std::move(saved.error()));
               // The page gets the whole updated config, not just the new variant.
               return reply_config(*saved);
             },
             "转码线程异常: {}"});
}

}  // namespace kr::app
