#pragma once
// The EGL half of the render device: a display (on the engine's X
// connection, or a surfaceless one without it), a configuration and an
// OpenGL ES 3 context made current. One of these is one row of the device
// ladder.
#include <EGL/egl.h>
#include <X11/Xlib.h>

#include <memory>
#include <string>

#include "kr/core/model/error.hpp"

namespace kr::engine::platform::linux_gl {

std::string egl_error_text(EGLint code);

struct Egl {
  Display* x_display = nullptr;
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLConfig config = nullptr;
  EGLContext context = EGL_NO_CONTEXT;
  // An EGL display is one per process and native display. A row whose driver
  // failed terminates it so the next row loads its own driver; otherwise it
  // stays initialised for the next device (terminating unloads the driver,
  // whose caches then show up as leaks).
  bool terminate = true;

  Egl() = default;
  Egl(const Egl&) = delete;
  Egl& operator=(const Egl&) = delete;
  ~Egl();
};

// Under an address-space limit: fewer rasteriser threads and malloc arenas.
void fit_rasteriser_to_address_space();

// One attempt of the ladder: display, config, ES 3 context, current.
// `software` takes Mesa's software rasteriser; otherwise a software
// renderer is refused. With `x_display` the context can draw into its
// windows; without it only offscreen.
kr::core::Result<std::unique_ptr<Egl>> open_egl(bool software, Display* x_display);

}  // namespace kr::engine::platform::linux_gl
