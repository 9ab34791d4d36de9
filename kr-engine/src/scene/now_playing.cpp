/*
 * Picks one media session from the list that media_sessions returns and turns it into display
 * text. A single chooser, shared by all callers of query_now_playing, remembers each app's flags
 * between calls, so its picks depend on earlier ones. The winner's strings are then made valid
 * UTF-8.
 */
#include "kr/engine/scene/now_playing.hpp"

#include <mutex>

#include "kr/core/model/text.hpp"

namespace kr::engine {

NowPlaying now_playing_of(const std::optional<MediaSession>& session) {
  if (!session || (kr::core::is_blank(session->title) && kr::core::is_blank(session->artist))) return {};
  return {kr::core::to_valid_utf8(session->title), kr::core::to_valid_utf8(session->artist),
          kr::core::to_valid_utf8(session->album), session->playing, kr::core::to_valid_utf8(session->source_app)};
}

std::optional<MediaSession> CurrentSessionChooser::pick(std::vector<MediaSession> sessions) {
  // The call count serves as a clock. An app whose flags are unchanged keeps its old changed_at,
  // so among equal ranks the latest change wins, and a full tie keeps the session listed first.
  const std::uint64_t now = ++picks_;
  std::map<std::string, Seen> seen;
  for (const MediaSession& s : sessions) {
    auto before = seen_.find(s.source_app);
    Seen entry{s.playing, s.paused, now};
    if (before != seen_.end() && before->second.playing == s.playing && before->second.paused == s.paused) {
      entry.changed_at = before->second.changed_at;
    }
    seen.insert_or_assign(s.source_app, entry);
  }
  seen_ = std::move(seen);

  const auto rank = [](const MediaSession& s) { return s.playing ? 0 : s.paused ? 1 : 2; };
  const MediaSession* chosen = nullptr;
  for (const MediaSession& s : sessions) {
    if (chosen == nullptr || rank(s) < rank(*chosen) ||
        (rank(s) == rank(*chosen) && seen_[s.source_app].changed_at > seen_[chosen->source_app].changed_at)) {
      chosen = &s;
    }
  }
  if (chosen == nullptr) return std::nullopt;
  return *chosen;
}

NowPlaying query_now_playing() {
  static std::mutex mutex;
  static CurrentSessionChooser chooser;
  // Queried before the lock is taken, so a slow query holds up no other caller; the mutex guards
  // only the chooser's history.
  auto sessions = media_sessions(now_playing_timeout);
  std::lock_guard lock(mutex);
  return now_playing_of(chooser.pick(std::move(sessions)));
}

}  // namespace kr::engine
