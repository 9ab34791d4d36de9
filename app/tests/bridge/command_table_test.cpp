// The command table against the full list of commands the front end may
// call: every one of them has its row, with the right mode, arguments and
// worker failure text, and there is no other row.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

#include "kr/app/commands/command_services.hpp"

namespace kr::app {
namespace {

// One expected row, compared with the registered row of the same name. The args text must equal
// what args_of builds, character for character: one space between arguments and none at either
// end.
struct KnownCommand {
  std::string_view name;
  CommandMode mode;
  std::string_view worker_failure;  // async rows with a text of their own
  std::string_view args;            // "key:type" in reading order, "?" when it may be absent
};

// The switch has no default, so a compiler that warns about unhandled enumerators can point at a
// new ArgType. A value without a case gives "?", which no expected row contains as a type.
std::string_view type_name(ArgType type) {
  switch (type) {
    case ArgType::text:
      return "text";
    case ArgType::boolean:
      return "boolean";
    case ArgType::u32:
      return "u32";
    case ArgType::u64:
      return "u64";
    case ArgType::number:
      return "number";
    case ArgType::number_f32:
      // Shorter than the enumerator's name; the expected rows must use this spelling, as in
      // "opacity:f32".
      return "f32";
    case ArgType::texts:
      return "texts";
    case ArgType::enumeration:
      return "enumeration";
    case ArgType::object:
      return "object";
  }
  return "?";
}

// Writes a row's arguments in the form used by KnownCommand::args. A required boolean `paused`
// followed by an optional u32 `minutes` gives "paused:boolean minutes:u32?". The row's own order
// is kept, so swapping two arguments fails the comparison.
std::string args_of(const CommandRow& row) {
  std::string out;
  for (const ArgSpec& a : row.args) {
    // The separator goes in front of the second and later arguments, so a row without arguments
    // gives an empty string.
    if (!out.empty()) out += ' ';
    out += std::string(a.key) + ":" + std::string(type_name(a.type)) + (a.optional ? "?" : "");
  }
  return out;
}

constexpr CommandMode S = CommandMode::sync;
constexpr CommandMode A = CommandMode::async;

// The order of the entries does not matter, as they are searched by name. An async entry with an
// empty failure text expects either an empty text in its row or a row with a failure reply of its
// own, whose text is not compared. A new command needs an entry here and a new count in the
// static_assert below.
constexpr KnownCommand all_commands[] = {
    {"app_info", S, "", ""},
    {"install_gnome_extension", S, "", ""},
    {"decoder_caps", S, "", ""},
    {"mark_feedback_read", A, "标记已读线程异常: {}", "feedbackId:u64? all:boolean"},
    {"register_windows_screensaver", S, "", "enable:boolean"},
    {"save_thumbnail_base64", S, "", "wallpaperId:text dataUrl:text"},
    {"list_monitors", S, "", ""},
    {"get_wallpaper_storage_info", A, "读取壁纸存储信息失败: {}", ""},
    {"next_wallpaper", S, "", ""},
    {"save_creative_wallpaper", S, "",
     "id:text? title:text kind:enumeration tags:texts shader:object? scene:object? thumbnailBase64:text?"},
    {"set_ui_theme", S, "", "theme:enumeration"},
    {"save_config", S, "", "config:object"},
    {"get_config", S, "", ""},
    {"remove_wallpaper", S, "", "id:text"},
    {"set_wallpaper_dir", A, "切换壁纸目录线程异常: {}", "newDir:text? migrateFiles:boolean"},
    {"check_library_health", A, "", ""},
    {"open_wallpaper_dir", S, "", ""},
    {"start_lan_push", A, "启动局域网推送异常: {}", "wallpaperId:text"},
    {"engine_quit", S, "", ""},
    {"extract_wallpaper_accent_color", A, "提取主色线程异常: {}", "wallpaperId:text? applySystemAccent:boolean?"},
    {"update_taskbar_appearance", S, "", "style:enumeration color:text opacity:f32"},
    {"audio_spectrum", S, "", ""},
    {"ensure_engine", S, "", ""},
    {"import_web_url", S, "", "url:text title:text?"},
    {"apply_wallpaper_profile", S, "", "profileId:text"},
    {"import_files", A, "导入壁纸线程异常: {}", "paths:texts"},
    {"export_krp", A, "导出壁纸包线程异常: {}", "wallpaperId:text outPath:text"},
    {"random_wallpaper", S, "", ""},
    {"transcode_variant", A, "转码线程异常: {}", "wallpaperId:text targetHeight:u32"},
    {"toggle_desktop_icons", S, "", ""},
    {"scan_wallpaper_dir", A, "扫描壁纸目录线程异常: {}", ""},
    {"send_optin_telemetry", A, "", "event:text"},
    {"sync_lockscreen_wallpaper", A, "同步锁屏线程异常: {}", "wallpaperId:text? snapshotDataUrl:text?"},
    {"upcoming_schedule_preview", S, "", "days:u32?"},
    {"engine_status", S, "", ""},
    {"check_ffmpeg", S, "", ""},
    {"import_krp", A, "导入壁纸包线程异常: {}", "krpPath:text"},
    {"remove_wallpapers", S, "", "ids:texts"},
    {"export_config_backup", S, "", "outPath:text"},
    {"reveal_in_folder", S, "", "path:text"},
    {"list_crash_logs", S, "", ""},
    {"stop_lan_push", S, "", ""},
    {"engine_pause", S, "", "paused:boolean minutes:u32?"},
    {"media_now_playing", A, "", ""},
    {"import_config_backup", S, "", "inPath:text"},
    {"check_for_update", A, "检查更新线程异常: {}", "channel:text?"},
    {"get_wallpaper_surface", S, "", "monitorId:text"},
    {"test_led_sync", A, "灯效测试线程异常: {}", "config:object hexColor:text?"},
    {"system_stats", S, "", ""},
    {"list_running_apps", A, "", ""},
    {"login_qova_account", A, "登录线程异常: {}", "accountId:text password:text"},
    {"list_my_feedbacks", A, "反馈查询线程异常: {}", ""},
    {"download_and_verify_update", A, "更新下载线程异常: {}",
     "assetUrl:text expectedSha256:text assetName:text signedManifest:text? launchAfter:boolean"},
    {"get_qova_account", S, "", ""},
    {"logout_qova_account", S, "", ""},
    {"register_qova_account", A, "注册线程异常: {}", "username:text password:text email:text"},
    {"delete_qova_account", A, "注销线程异常: {}", "password:text"},
    {"clear_crash_logs", S, "", ""},
    {"set_autostart", S, "", "enabled:boolean"},
    {"save_snapshot_png", S, "", "dataUrl:text outPath:text"},
    {"submit_app_feedback", A, "反馈提交线程异常: {}", "input:object"},
    {"solar_times_today", S, "", "latitude:number longitude:number"},
    {"open_external_url", S, "", "url:text"},
    {"fetch_online_catalog", A, "获取云端精选库线程异常: {}", "category:text?"},
};

// Compares in both directions: each registered name must be listed and agree with its entry, then
// each listed name must have been registered. Either loop alone would let an extra row or a
// missing one through.
TEST(CommandTable, HoldsOnlyKnownCommandsWithTheirModesAndFailureTexts) {
  // Stops the build when an entry is added or dropped without the count being changed too.
  static_assert(std::size(all_commands) == 64);
  const CommandTable table = build_command_table(default_command_services());
  // Holds views and no text of its own, so the table has to stay alive until the second loop is
  // done.
  std::set<std::string_view> registered;
  for (std::string_view name : table.names()) {
    SCOPED_TRACE(std::string(name));
    registered.insert(name);
    // Stays null when the list has no such name. The scan does not stop at a match, so with a name
    // listed twice the later entry would count.
    const KnownCommand* known = nullptr;
    for (const KnownCommand& k : all_commands) {
      if (k.name == name) known = &k;
    }
    // Must be an ASSERT: known is dereferenced right after it, and an unlisted name ends the test
    // here.
    ASSERT_NE(known, nullptr) << "not a command of the front end";
    const CommandRow* row = table.find(name);
    EXPECT_EQ(row->mode, known->mode);
    EXPECT_EQ(args_of(*row), known->args);
    // Sync rows and rows with their own failure reply are left out, so a differing text in one of
    // those is not reported.
    if (row->mode == CommandMode::async && !row->worker_failure_reply) {
      EXPECT_EQ(row->worker_failure, known->worker_failure);
    }
  }
  // Gathers the names before checking, so one failure shows them all, for example " get_config
  // save_config".
  std::string missing;
  for (const KnownCommand& k : all_commands) {
    if (!registered.contains(k.name)) missing += " " + std::string(k.name);
  }
  EXPECT_EQ(missing, "") << "every command of the front end has its row";
}

// Names these rows directly, independent of the list above. EXPECT lets the loop go on after a
// miss, so each absent name is reported in one run.
TEST(CommandTable, HoldsTheEngineConfigurationAndPackageRows) {
  const CommandTable table = build_command_table(default_command_services());
  for (const char* name :
       {"ensure_engine", "next_wallpaper", "random_wallpaper", "engine_pause", "engine_status", "toggle_desktop_icons",
        "update_taskbar_appearance", "audio_spectrum", "engine_quit", "export_krp", "import_krp"}) {
    EXPECT_NE(table.find(name), nullptr) << name;
  }
}

}  // namespace
}  // namespace kr::app
