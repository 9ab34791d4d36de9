/*
 * Sends a test colour to the lighting provider chosen in the given settings and returns a sentence
 * the user can read. The colour comes from the caller, else from the accent of the first assigned
 * wallpaper, else from a fixed blue; it is then scaled by the configured brightness before it goes
 * out. The stored config is read just when the caller gave no usable text, while host, port and
 * provider come from the command's own argument.
 */
#include "kr/app/commands/lighting_commands.hpp"

#include <fmt/format.h>

#include "kr/core/model/library.hpp"
#include "kr/core/model/text.hpp"
#include "kr/core/store/config_store.hpp"
#include "kr/engine/lighting/accent.hpp"
#include "kr/engine/lighting/led_sync.hpp"

namespace kr::app {

namespace {

using kr::core::LedProvider;
using kr::core::Result;
using kr::core::Rgb;

// The same colour as the Rgb fallback in led_test_color: 0x38 is 56, 0xbd is 189, 0xf8 is 248.
// Change both together.
constexpr std::string_view fallback_test_color = "#38bdf8";

std::string accent_of_first_assignment() {
  const kr::core::Config config = kr::core::load_config_locked();
  if (config.assignments.empty()) return std::string(fallback_test_color);
  // An assignment may name an id that the library does not hold; the lookup then gives null and
  // the fallback colour is used.
  const auto* item = kr::core::find_wallpaper(config.wallpapers, config.assignments.front().wallpaper_id);
  return item != nullptr ? kr::engine::wallpaper_accent_hex(*item) : std::string(fallback_test_color);
}

}  // namespace

Rgb led_test_color(const std::optional<std::string>& hex_color) {
  const std::string text = hex_color && !kr::core::is_blank(*hex_color) ? *hex_color : accent_of_first_assignment();
  // A text that is not blank but does not parse goes straight to the fixed colour; the wallpaper
  // accent is not tried for it.
  return kr::core::parse_hex_color(text).value_or(Rgb{56, 189, 248});
}

Result<std::string> test_led_sync(const kr::core::LedSyncConfig& config, const std::optional<std::string>& hex_color) {
  const Rgb color = kr::engine::scale_rgb_brightness(led_test_color(hex_color), config.brightness);
  const std::string hex = kr::core::format_hex_color(color);
  switch (config.provider) {
    case LedProvider::openRgb: {
      auto written = kr::engine::openrgb_set_color(config.host, config.port, color);
      if (!written) return std::unexpected(written.error());
      return fmt::format("OpenRGB 连接成功（发现 {} 台设备，已同步灯效 {}）", *written, hex);
    }
    case LedProvider::razerChroma: {
      if (auto set = kr::engine::razer_chroma_set_color(color); !set) return std::unexpected(set.error());
      return fmt::format("Razer Chroma 连接成功（已同步灯效 {}）", hex);
    }
    // Leaves the switch so that the webhook call below also ends the function for a provider value
    // outside the named cases.
    case LedProvider::webhook:
      break;
  }
  // An empty address is refused here (the engine skips it instead).
  if (auto set = kr::engine::webhook_set_color(config.webhook_url, color, config.brightness); !set) {
    return std::unexpected(set.error());
  }
  return fmt::format("WLED / Webhook 推送成功（{}）", hex);
}

void register_lighting_commands(CommandTable& table, const CommandServices&) {
  table.add({"test_led_sync",
             CommandMode::async,
             {object_arg<kr::core::LedSyncConfig, kr::core::led_sync_config_from_value>("config"),
              optional_text_arg("hexColor")},
             [](CommandContext& c) -> CommandReply {
               std::optional<std::string> hex;
               if (const auto* v = c.args.find<std::string>("hexColor")) hex = *v;
               auto sentence = test_led_sync(c.args.get<kr::core::LedSyncConfig>("config"), hex);
               // The error is rebuilt from its message text alone.
               if (!sentence) return kr::core::fail(sentence.error().message);
               return reply_value(kr::core::json::Value(std::move(*sentence)));
             },
             "灯效测试线程异常: {}"});
}

}  // namespace kr::app
