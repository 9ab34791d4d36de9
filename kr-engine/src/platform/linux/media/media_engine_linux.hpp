#pragma once
// The media engine of media_engine.hpp on libmpv, with a chosen render path.
#include <memory>

#include "kr/engine/platform/media_engine.hpp"

namespace kr::engine::platform::linux_media {

// OpenGl: mpv's GL renderer into the frame texture, hardware decoding where
// there is some (the choice for a hardware device). Software: mpv's software
// renderer into memory, uploaded (the choice for the software rasteriser).
enum class MpvRenderPath { OpenGl, Software };

kr::core::Result<std::unique_ptr<MediaEngine>> create_mpv_engine(RenderDevice& device,
                                                                 std::shared_ptr<MediaEngineNotify> notify,
                                                                 MpvRenderPath path);

}  // namespace kr::engine::platform::linux_media
