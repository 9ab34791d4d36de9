#pragma once
#include <memory>

#include "kr/core/model/error.hpp"
#include "kr/engine/platform/render_device.hpp"

namespace kr::engine::test {

// The render device without any display (Mesa's software rasteriser on a
// surfaceless context), as on a CI machine, whatever DISPLAY says.
kr::core::Result<std::unique_ptr<platform::RenderDevice>> headless_render_device();

}  // namespace kr::engine::test
