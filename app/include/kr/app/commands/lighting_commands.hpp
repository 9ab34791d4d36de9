#pragma once
#include <optional>
#include <string>

#include "kr/app/bridge/dispatcher.hpp"
#include "kr/app/commands/command_services.hpp"
#include "kr/core/model/color.hpp"
#include "kr/core/model/error.hpp"

// Trying lighting settings before they are saved: one colour, sent once.
namespace kr::app {

// The colour a test sends before the brightness: `hex_color` when given and
// not blank, else the accent of the first assigned wallpaper, else
// "#38bdf8"; a text that does not read gives (56, 189, 248).
kr::core::Rgb led_test_color(const std::optional<std::string>& hex_color);

// Sends that colour, scaled by the settings' brightness, to their provider
// (whether or not they are enabled); the sentence naming the result, or
// the sender's error text.
kr::core::Result<std::string> test_led_sync(const kr::core::LedSyncConfig& config,
                                            const std::optional<std::string>& hex_color);

// test_led_sync.
void register_lighting_commands(CommandTable& table, const CommandServices& services);

}  // namespace kr::app
