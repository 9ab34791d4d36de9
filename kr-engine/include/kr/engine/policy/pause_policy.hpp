#pragma once
#include <chrono>

#include "kr/engine/platform/policy_system.hpp"
#include "kr/engine/runtime/engine_state.hpp"

namespace kr::engine {

// One pass of the pause policy: samples what the settings ask of `system`,
// writes every surface's pause reason, the note, the frame-rate cap, the
// policy's mute and whether the spectrum is wanted, and pauses, plays or
// mutes the players whose flags change.
void evaluate_pause_policy(EngineState& state, PolicySystem& system, std::chrono::steady_clock::time_point now);

}  // namespace kr::engine
