#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kr/app/bridge/dispatcher.hpp"
#include "kr/app/commands/command_services.hpp"
#include "kr/core/model/config.hpp"
#include "kr/core/model/error.hpp"

// The accent colour of a wallpaper, for the settings page.
namespace kr::app {

using ApplySystemAccent = std::function<kr::core::Result<void>(std::string_view accent)>;

// The accent text of the chosen wallpaper of `config` (see
// chosen_wallpaper.hpp), made the system accent too when asked; a failure to
// set the system accent does not change the reply. Error: "壁纸库为空，无法提取主色".
kr::core::Result<std::string> extract_wallpaper_accent_color(const kr::core::Config& config,
                                                             const std::optional<std::string>& wallpaper_id,
                                                             bool apply_system_accent,
                                                             const ApplySystemAccent& apply_system);

// extract_wallpaper_accent_color.
void register_accent_commands(CommandTable& table, const CommandServices& services);

}  // namespace kr::app
