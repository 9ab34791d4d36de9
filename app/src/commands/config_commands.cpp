/*
 * Answers the window's commands that read or change the stored configuration, and a few that
 * describe the program, list the monitors or open the storage folder. Edits of single parts run as
 * callbacks inside update_config_locked, and the config it hands back becomes the reply;
 * save_config instead stores the whole document it was sent. The window theme and the engine are
 * touched only after a successful save. So when save_config or apply_wallpaper_profile answers
 * with an engine error, the new config is already stored.
 */
#include "kr/app/commands/config_commands.hpp"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "kr/app/commands/engine_commands.hpp"
#include "kr/app/commands/registration_commands.hpp"
#include "kr/app/ui/ui.hpp"
#include "kr/core/model/app_rules.hpp"
#include "kr/core/model/desktop_profile.hpp"
#include "kr/core/model/path_text.hpp"
#include "kr/core/model/version.hpp"
#include "kr/core/package/package_paths.hpp"
#include "kr/core/package/storage.hpp"
#include "kr/core/store/data_dirs.hpp"
#include "kr/core/update/base64url.hpp"
#include "kr/engine/control/ipc_protocol.hpp"

namespace kr::app {

namespace fs = std::filesystem;
namespace json = kr::core::json;
namespace timeout = kr::engine::ipc_timeout;
using json::Value;
using kr::core::Config;
using kr::core::ConfigChange;
using kr::core::fail;
using kr::core::Result;

// Sets one field inside the locked update, so the other settings stay as the store holds them.
kr::core::StoreResult<Config> store_ui_theme(kr::core::UiTheme theme) {
  return kr::core::update_config_locked([theme](Config& c) { c.settings.ui_theme = theme; });
}

// Maps the id of each built-in entry to its path. Entries without a path are left out, so
// store_builtin_paths cannot blank a stored one; if two entries share an id, the later path wins.
std::map<std::string, fs::path> collect_builtin_paths(const std::vector<kr::core::WallpaperItem>& items) {
  std::map<std::string, fs::path> paths;
  for (const kr::core::WallpaperItem& w : items) {
    if (w.builtin && !w.path.empty()) paths[w.id] = w.path;
  }
  return paths;
}

// Writes only paths back, matched by id, instead of the caller's whole config. Edits stored since
// the caller loaded its copy are therefore kept, and ids that are gone by now are ignored.
kr::core::StoreResult<Config> store_builtin_paths(const std::map<std::string, fs::path>& paths) {
  return kr::core::update_config_locked([&](Config& fresh) {
    for (kr::core::WallpaperItem& w : fresh.wallpapers) {
      if (auto it = paths.find(w.id); it != paths.end()) w.path = it->second;
    }
  });
}

// Lets init_storage_dir update the entries' paths and stores them if it reports a change. Nothing
// here fails towards the caller: if preparing the folder fails or changes nothing, the config
// comes back without a save, and if the save fails, the caller still gets its own copy with the
// new paths.
Config with_builtin_packages(Config config) {
  const fs::path storage = kr::core::wallpaper_storage_dir(config.settings.wallpaper_dir);
  auto changed = kr::core::init_storage_dir(config.wallpapers, storage);
  if (!changed || *changed == 0) return config;
  auto saved = store_builtin_paths(collect_builtin_paths(config.wallpapers));
  // The explicit moves matter: a conditional expression is not moved from implicitly, so without
  // them a whole Config would be copied.
  return saved ? std::move(*saved) : std::move(config);
}

namespace {

CommandReply error_of(const kr::core::Error& e) { return fail(e.message); }

std::string store_error(const kr::core::ConfigStoreError& e) { return kr::core::config_error_display(e); }

// The window follows the saved theme; it is touched on the UI thread only.
void theme_window(CommandContext& c, kr::core::UiTheme theme) {
  c.on_ui([theme](Shell& app) { apply_window_theme(app, theme); });
}

// ensure_engine, then "reload"; the first failure is the answer.
Result<void> reload_engine(const CommandServices& s) {
  // An engine that ensure_engine has just started is asked to reload as well; the two cases are
  // not told apart.
  if (auto ok = ensure_engine(s); !ok) return ok;
  if (auto r = s.engine("reload", Value(), timeout::reload); !r) return std::unexpected(std::move(r.error()));
  return {};
}

template <class Ids>
bool contains(const Ids& ids, const std::string& id) {
  return ids.find(id) != ids.end();
}

}  // namespace

// Drops the entries and the references to them in one locked update, so no saved state has an
// assignment or rule pointing at an entry removed here. Thumbnail files and the engine are dealt
// with afterwards, outside the callback and only if the save succeeded.
Result<Config> remove_wallpapers_from_config(const std::vector<std::string>& ids, const CommandServices& s) {
  const std::set<std::string> wanted(ids.begin(), ids.end());
  std::vector<fs::path> thumbnails;
  bool assigned = false;
  auto saved = kr::core::update_config_locked([&](Config& c) {
    // Narrows the request to ids that have an entry. With ids a and x and only a in the list,
    // found holds a alone, and assignments or playlists that mention x stay as they are.
    std::set<std::string> found;
    for (const auto& item : c.wallpapers) {
      if (contains(wanted, item.id)) found.insert(item.id);
    }
    if (found.empty()) return;  // saved unchanged
    // Must run before the erasing below, since the thumbnail paths go away with their entries.
    for (const auto& item : c.wallpapers) {
      if (contains(found, item.id) && item.thumbnail) thumbnails.push_back(*item.thumbnail);
    }
    // Also has to look before the assignments are erased; afterwards no match would be left and
    // the engine would not be told.
    assigned = std::any_of(c.assignments.begin(), c.assignments.end(),
                           [&](const auto& a) { return contains(found, a.wallpaper_id); });
    std::erase_if(c.wallpapers, [&](const auto& item) { return contains(found, item.id); });
    std::erase_if(c.assignments, [&](const auto& a) { return contains(found, a.wallpaper_id); });
    // Playlists and folders lose only the removed ids. One that ends up empty is kept.
    for (auto& p : c.playlists) std::erase_if(p.wallpaper_ids, [&](const auto& id) { return contains(found, id); });
    for (auto& f : c.folders) std::erase_if(f.wallpaper_ids, [&](const auto& id) { return contains(found, id); });
    std::erase_if(c.schedule.rules, [&](const auto& r) { return contains(found, r.wallpaper_id); });
  });
  if (!saved) return fail(fmt::format("保存配置失败: {}", store_error(saved.error())));

  // Thumbnail paths come from the stored document, which backups and
  // packages fill: only files inside the storage folder's thumbs go.
  const fs::path thumbs = kr::core::wallpaper_storage_dir(saved->settings.wallpaper_dir) / "thumbs";
  for (const fs::path& thumb : thumbnails) {
    // Entries can share a thumbnail file, so it stays while a remaining entry names it. An entry
    // without a thumbnail compares unequal to any path.
    const bool still_used = std::any_of(saved->wallpapers.begin(), saved->wallpapers.end(),
                                        [&](const auto& item) { return item.thumbnail == thumb; });
    if (still_used || !kr::core::path_within(thumbs, thumb)) continue;
    // The error code overload keeps a failed deletion from throwing; the config is already saved,
    // so the removal still counts as done.
    std::error_code ec;
    fs::remove(thumb, ec);
  }
  // The reload is needed only if a removed wallpaper was assigned. The ping comes first instead of
  // ensure_engine, so an engine that is not running is not started just to forget a wallpaper.
  if (assigned && s.engine("ping", Value(), timeout::ping_before_reload)) {
    (void)s.engine("reload", Value(), timeout::reload);
  }
  return std::move(*saved);
}

namespace {

CommandReply removed(Result<Config> saved) {
  if (!saved) return error_of(saved.error());
  return reply_config(*saved);
}

// Applies a stored profile and reloads the engine. An unknown profile id makes the callback
// discard the change, so nothing is written. The two flags record how far the callback got, which
// decides the error text below.
CommandReply apply_wallpaper_profile(const std::string& profile_id, const CommandServices& s) {
  bool read = false;
  bool found = false;
  // The explicit std::function type selects the form of the update whose callback says whether to
  // save or discard.
  auto saved = kr::core::update_config_locked(std::function<ConfigChange(Config&)>([&](Config& c) {
    read = true;
    found = kr::core::apply_profile(c, profile_id);
    return found ? ConfigChange::save : ConfigChange::discard;
  }));
  // Has to be tested before found: if the callback never ran, found is still false and the answer
  // would blame the profile id for a store failure.
  if (!saved) {
    // Before the read it was the lock (or an unreadable file): its own text.
    return fail(read ? store_error(saved.error()) : saved.error().error.message);
  }
  if (!found) return fail("找不到指定的桌面方案预设");
  // The profile is already stored here; an engine error does not undo it.
  if (auto ok = reload_engine(s); !ok) return error_of(ok.error());
  return reply_config(*saved);
}

// Writes the decoded image first and records its path second, so a failed decode or write leaves
// the config unchanged. Two forms of the id are in use: the one from safe_file_id names the file,
// while the id as received finds the entry.
CommandReply save_thumbnail_base64(const std::string& wallpaper_id, const std::string& data_url) {
  auto id = kr::core::safe_file_id(wallpaper_id);
  if (!id) return error_of(id.error());
  (void)kr::core::ensure_data_dirs();
  // Loaded only to learn the storage folder. The edit below works on the config that the locked
  // update supplies, not on this copy.
  const Config before = kr::core::load_config_locked();
  const fs::path storage = kr::core::wallpaper_storage_dir(before.settings.wallpaper_dir);
  (void)kr::core::ensure_storage_dirs(storage);

  // Decoding comes before the write, so a malformed data URL leaves an earlier thumbnail file in
  // place.
  auto bytes = kr::core::decode_data_url(data_url);
  if (!bytes) return fail(fmt::format("缩略图解码失败: {}", bytes.error().message));
  const fs::path thumbs = storage / "thumbs";
  // If safe_file_id yields abc, the target is abc.png in thumbs. A second save for the same id
  // takes the same name and replaces the first image.
  const fs::path target = thumbs / kr::core::path_from_utf8(fmt::format("{}.png", *id));
  // Checks the joined path as well as the id, so the write below stays inside thumbs even if the
  // id check lets something odd through.
  if (!kr::core::path_within(thumbs, target)) return fail("壁纸 ID 含有不允许的字符: " + wallpaper_id);
  const std::string_view data(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (auto written = kr::core::write_file_atomic(target, data); !written) return error_of(written.error());

  auto saved = kr::core::update_config_locked([&](Config& c) {
    for (auto& item : c.wallpapers) {
      if (item.id == wallpaper_id) {
        item.thumbnail = target;
        break;
      }
    }
  });
  if (!saved) return fail(store_error(saved.error()));
  return reply_config(*saved);
}

// Collects version, licence text and folders for the page. wallpaperDir follows the saved setting
// while defaultWallpaperDir does not look at it, so the two can differ.
CommandReply app_info() {
  const Config config = kr::core::load_config_locked();
  // Written field by field, in this order.
  Value info = Value::object();
  info["version"] = kr::core::program_version;
  info["eula"] = eula_text();
  info["dataDir"] = kr::core::utf8_from_path(kr::core::data_dir());
  info["wallpaperDir"] = kr::core::utf8_from_path(kr::core::wallpaper_storage_dir(config.settings.wallpaper_dir));
  info["defaultWallpaperDir"] = kr::core::utf8_from_path(kr::core::default_wallpaper_dir().dir);
  info["exeDir"] = kr::core::utf8_from_path(kr::core::exe_dir());
  info["platform"] = kr::core::program_os;
  return json::write_compact(info, json::KeyOrder::insertion);
}

CommandReply list_monitors(const CommandServices& s) {
  // Starts as an array, so having no monitors answers an empty list rather than null.
  Value list = Value::array();
  for (const auto& m : s.monitors()) {
    Value o = Value::object();
    o["id"] = m.id;
    o["name"] = m.name;
    o["x"] = m.x;
    o["y"] = m.y;
    o["w"] = m.w;
    o["h"] = m.h;
    o["refreshHz"] = m.refresh_hz;
    o["primary"] = m.primary;
    o["hdrSupported"] = m.hdr_supported;
    list.push_back(std::move(o));
  }
  return json::write_compact(list, json::KeyOrder::insertion);
}

CommandReply open_wallpaper_dir(const CommandServices& s) {
  // Not const, because init_storage_dir works on the entries in place.
  Config config = kr::core::load_config_locked();
  const fs::path storage = kr::core::wallpaper_storage_dir(config.settings.wallpaper_dir);
  // The folder as the user expects to find it, built-in packages included;
  // the entries' new paths are not saved here.
  (void)kr::core::init_storage_dir(config.wallpapers, storage);
  // The desktop's file manager, through its opener; the path is absolute,
  // so it cannot read as an option.
  if (auto started = s.launcher->launch_detached("xdg-open", {kr::core::utf8_from_path(fs::absolute(storage))});
      !started) {
    return fail(fmt::format("无法打开壁纸目录: {}", started.error().message));
  }
  return reply_null();
}

}  // namespace

void register_config_commands(CommandTable& table, const CommandServices& s) {
  table.add({"get_config", CommandMode::sync, {}, [](CommandContext&) -> CommandReply {
               (void)kr::core::ensure_data_dirs();
               // The stored theme, rules and entries pass through unchanged; only built-in paths
               // may be updated and saved on this read.
               Config config = with_builtin_packages(kr::core::load_config_locked());
               config.settings.autostart = autostart_enabled();  // the registry's answer, not saved
               return reply_config(config);
             }});

  table.add({"save_config",
             CommandMode::sync,
             {object_arg<Config, kr::core::config_from_value>("config")},
             [s](CommandContext& c) -> CommandReply {
               Config config = c.args.take<Config>("config");
               // Runs before the save, so the stored settings and the reply carry the same
               // normalised rules.
               kr::core::normalize_app_rules(config.settings);
               if (auto saved = kr::core::persist_config_locked(config); !saved) {
                 return fail(fmt::format("保存配置失败: {}", store_error(saved.error())));
               }
               // Comes before the engine reload, so the window already shows the saved theme if
               // the engine then fails.
               theme_window(c, config.settings.ui_theme);
               if (auto ok = reload_engine(s); !ok) return error_of(ok.error());
               return reply_config(config);
             }});

  table.add({"set_ui_theme",
             CommandMode::sync,
             {enum_arg<kr::core::UiTheme, kr::core::ui_theme_from_value>("theme")},
             [](CommandContext& c) -> CommandReply {
               const auto theme = c.args.get<kr::core::UiTheme>("theme");
               // A theme that could not be saved is not shown either. The engine is left alone, as
               // the theme concerns the window.
               if (auto saved = store_ui_theme(theme); !saved) {
                 return fail(fmt::format("保存界面主题失败: {}", store_error(saved.error())));
               }
               theme_window(c, theme);
               return reply_null();
             }});

  // A single id goes through the same path as a list of one, so both commands clean up references
  // in the same way.
  table.add({"remove_wallpaper", CommandMode::sync, {text_arg("id")}, [s](CommandContext& c) {
               return removed(remove_wallpapers_from_config({c.args.get<std::string>("id")}, s));
             }});
  table.add({"remove_wallpapers", CommandMode::sync, {texts_arg("ids")}, [s](CommandContext& c) {
               return removed(remove_wallpapers_from_config(c.args.get<std::vector<std::string>>("ids"), s));
             }});

  table.add({"apply_wallpaper_profile", CommandMode::sync, {text_arg("profileId")}, [s](CommandContext& c) {
               return apply_wallpaper_profile(c.args.get<std::string>("profileId"), s);
             }});

  table.add({"save_thumbnail_base64",
             CommandMode::sync,
             {text_arg("wallpaperId"), text_arg("dataUrl")},
             [](CommandContext& c) {
               return save_thumbnail_base64(c.args.get<std::string>("wallpaperId"), c.args.get<std::string>("dataUrl"));
             }});

  table.add({"app_info", CommandMode::sync, {}, [](CommandContext&) { return app_info(); }});
  table.add({"list_monitors", CommandMode::sync, {}, [s](CommandContext&) { return list_monitors(s); }});
  table.add({"open_wallpaper_dir", CommandMode::sync, {}, [s](CommandContext&) { return open_wallpaper_dir(s); }});
}

}  // namespace kr::app
