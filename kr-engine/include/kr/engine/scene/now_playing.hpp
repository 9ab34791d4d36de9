#pragma once
// What the system is playing, for the now-playing line of scenes and the
// UI's media_now_playing.
#include <chrono>
#include <optional>
#include <string>
#include <tuple>

#include "kr/core/json/json_codec.hpp"
#include "kr/engine/platform/media_sessions.hpp"

namespace kr::engine {

struct NowPlaying {
  std::string title;
  std::string artist;
  std::string album;
  bool playing = false;
  std::string source_app;
};

// The media service's answer is awaited this long at most: the overlay asks
// from the engine thread, which must not stall with a hung player.
inline constexpr std::chrono::milliseconds now_playing_timeout{1000};

// The session as a record; a session whose title and artist are both blank
// counts as nothing playing (the empty record).
NowPlaying now_playing_of(const std::optional<MediaSession>& session);

// Never fails: nothing playing, a failure and a time-out give the empty record.
NowPlaying query_now_playing();

}  // namespace kr::engine

template <>
struct kr::core::json::Describe<kr::engine::NowPlaying> {
  static constexpr std::string_view name = "NowPlaying";
  static constexpr auto fields = std::tuple{
      field("title", &kr::engine::NowPlaying::title),          field("artist", &kr::engine::NowPlaying::artist),
      field("album", &kr::engine::NowPlaying::album),          field("playing", &kr::engine::NowPlaying::playing),
      field("sourceApp", &kr::engine::NowPlaying::source_app),
  };
};
