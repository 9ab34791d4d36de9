#include "kr/engine/scene/now_playing.hpp"

#include "kr/core/model/text.hpp"

namespace kr::engine {

NowPlaying now_playing_of(const std::optional<MediaSession>& session) {
  if (!session || (kr::core::is_blank(session->title) && kr::core::is_blank(session->artist))) return {};
  return {kr::core::to_valid_utf8(session->title), kr::core::to_valid_utf8(session->artist),
          kr::core::to_valid_utf8(session->album), session->playing, kr::core::to_valid_utf8(session->source_app)};
}

NowPlaying query_now_playing() { return now_playing_of(current_media_session(now_playing_timeout)); }

}  // namespace kr::engine
