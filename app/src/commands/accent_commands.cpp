/*
 * Works out the accent colour of a wallpaper and, on request, applies it to the system. The
 * command body loads the config, reads two optional arguments and passes the Windows call in as a
 * function, which keeps the extraction itself independent of it.
 */
#include "kr/app/commands/accent_commands.hpp"

#include "kr/app/commands/chosen_wallpaper.hpp"
#include "kr/core/store/config_store.hpp"
#include "kr/engine/lighting/accent.hpp"

namespace kr::app {

kr::core::Result<std::string> extract_wallpaper_accent_color(const kr::core::Config& config,
                                                             const std::optional<std::string>& wallpaper_id,
                                                             bool apply_system_accent,
                                                             const ApplySystemAccent& apply_system) {
  const kr::core::WallpaperItem* item = chosen_wallpaper(config, wallpaper_id);
  if (item == nullptr) return kr::core::fail("壁纸库为空，无法提取主色");
  std::string accent = kr::engine::wallpaper_accent_hex(*item);
  // Applying is an extra: its result is dropped, and the colour is returned even if the system
  // refuses it.
  if (apply_system_accent) (void)apply_system(accent);
  return accent;
}

void register_accent_commands(CommandTable& table, const CommandServices&) {
  table.add({"extract_wallpaper_accent_color",
             CommandMode::async,
             {optional_text_arg("wallpaperId"), optional_bool_arg("applySystemAccent")},
             [](CommandContext& c) -> CommandReply {
               std::optional<std::string> id;
               if (const auto* v = c.args.find<std::string>("wallpaperId")) id = *v;
               // A missing flag and an explicit false both mean the system colour is left alone.
               const auto* apply = c.args.find<bool>("applySystemAccent");
               auto accent = extract_wallpaper_accent_color(
                   kr::core::load_config_locked(), id, apply != nullptr && *apply,
                   [](std::string_view a) { return kr::engine::apply_windows_accent_color(a); });
               if (!accent) return kr::core::fail(accent.error().message);
               // Going through a JSON value gives the reply its quotes and escapes; the bare text
               // would not be valid JSON.
               return reply_value(kr::core::json::Value(std::move(*accent)));
             },
             "提取主色线程异常: {}"});
}

}  // namespace kr::app
