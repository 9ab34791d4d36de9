#pragma once
// The render device of render_device.hpp on a given X connection.
#include <memory>

#include "kr/core/platform/waker.hpp"
#include "kr/engine/platform/render_device.hpp"
#include "platform/linux/x11/x11_display.hpp"

namespace kr::engine::platform::linux_gl {

// The device ladder on `connection`, whose windows it can then draw into;
// without one, a surfaceless device for offscreen chains. The device must
// go before the connection closes. With `frame_drawn` raised as each
// submitted frame is drawn, when the display can tell.
kr::core::Result<std::unique_ptr<RenderDevice>> create_render_device_on(
    linux_x11::DisplayConnection* connection, std::shared_ptr<kr::core::platform::Waker> frame_drawn = nullptr);

}  // namespace kr::engine::platform::linux_gl
