/*
 * Bundles the FFmpeg video reader, an image decoder factory and the libpng encoder.
 */
#include "kr/engine/image/thumbnail.hpp"
#include "video_reader_linux.hpp"

namespace kr::engine {

MediaFacilities native_media_facilities() {
  return MediaFacilities{linux_media::read_video, create_wic_decoder, linux_media::encode_png};
}

}  // namespace kr::engine
