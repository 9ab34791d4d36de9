#pragma once
#include <string_view>
#include <utility>

#include "kr/engine/control/ipc_server.hpp"
#include "kr/engine/runtime/engine_context.hpp"

namespace kr::engine {

// Shared by commands, tray and hotkeys. A failed configuration transaction is
// logged (Warn) and otherwise handled as the callers expect.
void rotate_next_wallpaper(EngineContext& ctx);
void pick_random_wallpaper(EngineContext& ctx);
void set_wallpaper_muted(EngineContext& ctx, bool muted);
bool flip_desktop_icons(EngineContext& ctx);
// The saved configuration and whether the profile exists, or the store's error.
kr::core::Result<std::pair<kr::core::SharedConfig, bool>> apply_profile_from_tray(EngineContext& ctx,
                                                                                  std::string_view profile_id);

EngineStatus build_engine_status(EngineContext& ctx);
AudioSpectrum spectrum_snapshot(const EngineState& state);

// One control-channel method; the answer carries the command's id. May clear
// `loop.running` ("shutdown") or set `loop.reapply`.
IpcResponse handle_engine_command(EngineContext& ctx, const EngineCommand& command, LoopControl& loop);

}  // namespace kr::engine
