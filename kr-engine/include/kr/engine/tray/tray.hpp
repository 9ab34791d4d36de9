#pragma once
// The tray menu's side in the engine loop: what the menu shows of the engine
// state when it opens, and carrying out the item chosen from it.
#include <cstdint>

#include "kr/engine/runtime/engine_loop.hpp"
#include "kr/engine/tray/tray_menu.hpp"

namespace kr::engine {

struct EngineContext;
struct EngineState;

// The menu's inputs at `now_unix_ms`; `icons_hidden` is whether the
// desktop's icon list is found and hidden.
TrayMenuState tray_menu_state(const EngineState& state, std::uint64_t now_unix_ms, bool icons_hidden);

// Builds the menu from the state now, remembers which profiles it lists and
// has the platform show it.
void open_tray_menu(EngineContext& ctx, LoopControl& loop);

// Carries out the item `id` of the menu last shown.
void carry_out_tray_choice(std::uint32_t id, EngineContext& ctx, LoopControl& loop);

}  // namespace kr::engine
