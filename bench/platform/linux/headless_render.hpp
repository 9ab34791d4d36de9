#pragma once
// The render benchmarks' one device: the software rasteriser on a
// surfaceless context, whatever DISPLAY says.
#include <cstdlib>

#include "kr/engine/platform/render_device.hpp"

namespace kr::bench {

inline kr::engine::platform::RenderDevice& headless_device() {
  static auto d = [] {
    unsetenv("DISPLAY");
    auto made = kr::engine::platform::create_render_device();
    if (!made) std::abort();
    return std::move(*made);
  }();
  return *d;
}

}  // namespace kr::bench
