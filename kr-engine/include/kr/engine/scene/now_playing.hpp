#pragma once
// What the system is playing, for the now-playing line of scenes and the
// UI's media_now_playing.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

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

// Picks the current session from the listed ones, the way the system's own
// media controls show the one last started: a playing session before a
// paused one before any other; among equals the one whose playback status
// was seen to change last (playing, pausing, or appearing); then the first
// listed. The sessions' players do not tell when they changed, so changes
// are those seen between the picks of this one chooser.
class CurrentSessionChooser {
 public:
  std::optional<MediaSession> pick(std::vector<MediaSession> sessions);

 private:
  struct Seen {
    bool playing = false;
    bool paused = false;
    std::uint64_t changed_at = 0;  // the pick that saw the status change
  };
  std::map<std::string, Seen> seen_;  // by source program; only those listed last
  std::uint64_t picks_ = 0;
};

// The current session (one chooser for the process) as a record. Never
// fails: nothing playing, a failure and a time-out give the empty record.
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
