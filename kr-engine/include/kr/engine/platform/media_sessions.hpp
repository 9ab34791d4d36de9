#pragma once
// The system's media sessions: what programs report they play.
#include <chrono>
#include <string>
#include <vector>

namespace kr::engine {

struct MediaSession {
  std::string title;
  std::string artist;
  std::string album;
  bool playing = false;
  bool paused = false;
  std::string source_app;  // the program's identity as the system names it
};

// Every session the system lists now, in a stable order; empty when there is
// none or the media service cannot be asked. Waits at most `timeout` for the
// service; a session that has not answered by then is left out.
std::vector<MediaSession> media_sessions(std::chrono::milliseconds timeout);

}  // namespace kr::engine
