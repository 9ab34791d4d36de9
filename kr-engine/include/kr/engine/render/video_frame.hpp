#pragma once
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "kr/core/model/media.hpp"
#include "kr/engine/platform/render_device.hpp"
#include "kr/engine/render/shader_pass.hpp"

namespace kr::engine {

struct EngineState;

// The video frame pixel shader's constants at b0: the destination rectangle
// first (read by the quad vertex shader), then the source rectangle.
struct VideoFrameCB {
  std::array<float, 4> rect{};    // left, top, width, height as fractions of the target
  std::array<float, 4> source{};  // left, top, right, bottom as fractions of the frame
};
static_assert(sizeof(VideoFrameCB) == 32);
static_assert(offsetof(VideoFrameCB, rect) == 0 && offsetof(VideoFrameCB, source) == 16);

std::string_view video_frame_vs_source();
std::string_view video_frame_ps_source();

// One per device: draws a player's frame into a surface.
using VideoPipeline = ShaderPass;
kr::core::Result<VideoPipeline> create_video_pipeline(platform::RenderDevice& device);

VideoFrameCB video_frame_constants(const kr::core::Placement& place, std::uint32_t target_width,
                                   std::uint32_t target_height);

// The transfer of a frame into a surface's target: the placement's source
// part of `frame` into its destination rectangle, opaque black around it.
void transfer_frame(platform::RenderDevice& device, VideoPipeline& pipeline, platform::Texture& frame,
                    platform::RenderTarget& target, const kr::core::Placement& place);

// Where a player's frame goes on one surface: fit_rect on the monitor, or in
// the span layout the monitor's share of the frame fitted to the desktop box
// (none when the frame does not reach the monitor).
std::optional<kr::core::Placement> video_placement(const EngineState& state, std::size_t surface,
                                                   std::uint32_t video_width, std::uint32_t video_height);

// How the video step of a frame ended.
enum class VideoStep : std::uint8_t { Done, DeviceLost };

// Every player with a new frame: its frame decoded once, transferred into
// each surface that shows it, graded and presented.
VideoStep render_video_players(EngineState& state);

// Draws the last frame of every paused video surface again and presents it.
void redraw_resting_video(EngineState& state);

}  // namespace kr::engine
