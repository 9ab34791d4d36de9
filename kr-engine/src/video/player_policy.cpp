/*
 * Rests a player when no surface needs it running, and passes one mute flag to every player.
 */
#include "kr/engine/video/player_policy.hpp"

namespace kr::engine {

bool player_should_rest(const EngineState& state, std::string_view key) {
  for (const Surface& s : state.surfaces) {
    if (s.content.kind != SurfaceContent::Kind::Video || s.content.player_key != key) continue;
    // A surface without a first frame keeps even a paused player running until it has a picture.
    if (s.pause == pause_running || !s.has_frame) return false;
  }
  // Also reached when no surface shows the player.
  return true;
}

void apply_player_pause(EngineState& state) {
  for (auto& [key, player] : state.players) set_paused_by_policy(player, player_should_rest(state, key));
}

void apply_player_mute(EngineState& state, bool muted) {
  for (auto& [key, player] : state.players) set_muted_by_policy(player, muted);
}

}  // namespace kr::engine
