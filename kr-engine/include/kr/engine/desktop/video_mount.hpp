#pragma once
#include <functional>
#include <memory>

#include "kr/core/model/library.hpp"
#include "kr/engine/platform/media_engine.hpp"
#include "kr/engine/runtime/engine_state.hpp"

namespace kr::engine {

// Makes the media engine of a new player on the mount's device.
using DeviceMediaEngineFactory = std::function<kr::core::Result<std::unique_ptr<platform::MediaEngine>>(
    platform::RenderDevice&, std::shared_ptr<platform::MediaEngineNotify>)>;

// What a video item shows on one monitor: the shared player of its id
// (created by the first monitor that shows it; its sound only when no
// player of this mount has taken the sound yet) and the surface's grade
// buffer, or a state text.
SurfaceContent video_content(EngineState& state, const DeviceMediaEngineFactory& create_engine,
                             const kr::core::WallpaperItem& item, const Surface& surface);

}  // namespace kr::engine
