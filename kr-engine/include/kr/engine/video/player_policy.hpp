#pragma once
#include <string_view>

#include "kr/engine/runtime/engine_state.hpp"

namespace kr::engine {

// The pause policy's entry points into the players (its passes decide; these act).

// True when the player of `key` should rest: every surface that shows it
// rests and has its frame (a player that no surface shows rests too).
bool player_should_rest(const EngineState& state, std::string_view key);

// Pauses the players that should rest and plays the others again (players
// with an error are left alone); each engine is called only on a change.
void apply_player_pause(EngineState& state);

// Mutes or unmutes every player that was created with sound.
void apply_player_mute(EngineState& state, bool muted);

}  // namespace kr::engine
