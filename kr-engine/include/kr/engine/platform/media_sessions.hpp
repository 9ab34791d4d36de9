#pragma once
// The system's media sessions: what programs report they play.
#include <chrono>
#include <optional>
#include <string>

namespace kr::engine {

struct MediaSession {
  std::string title;
  std::string artist;
  std::string album;
  bool playing = false;
  std::string source_app;  // the program's identity as the system names it
};

// The session the system would show now (a playing one first), or none.
// Waits at most `timeout` for the media service; a slower answer is none.
std::optional<MediaSession> current_media_session(std::chrono::milliseconds timeout);

}  // namespace kr::engine
