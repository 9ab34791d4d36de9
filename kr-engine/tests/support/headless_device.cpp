/*
 * Removes DISPLAY from the whole process's environment, then creates the render device.
 */
#include "support/headless_device.hpp"

#include <cstdlib>

namespace kr::engine::test {

kr::core::Result<std::unique_ptr<platform::RenderDevice>> headless_render_device() {
  unsetenv("DISPLAY");
  return platform::create_render_device();
}

}  // namespace kr::engine::test
