#include "platform/linux/gl/egl_context.hpp"

#include <EGL/eglext.h>
#include <GLES3/gl3.h>
#include <fmt/format.h>

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

namespace kr::engine::platform::linux_gl {

namespace {

using kr::core::fail;
using kr::core::Result;

bool is_software_renderer(std::string_view renderer) {
  return renderer.find("llvmpipe") != std::string_view::npos || renderer.find("softpipe") != std::string_view::npos ||
         renderer.find("swrast") != std::string_view::npos;
}

}  // namespace

// The software rasteriser starts one thread per core, and every thread that
// allocates gets a malloc arena reserving 64 MB of address space: under an
// address-space limit (ulimit -v) that alone can exhaust it. With a limit,
// the rasteriser gets a thread per 128 MB above a 512 MB base (at least one)
// and malloc two arenas; an explicit LP_NUM_THREADS is left alone. The
// arena cap holds only for threads that allocate after it, so the engine
// calls this before it starts any.
void fit_rasteriser_to_address_space() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return;
  constexpr rlim_t mb = 1024 * 1024;
  const long cores = std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN));
  const rlim_t budget = limit.rlim_cur > 512 * mb ? (limit.rlim_cur - 512 * mb) / (128 * mb) : 0;
  const long threads = std::clamp(static_cast<long>(budget), 1L, cores);
  ::mallopt(M_ARENA_MAX, 2);
  setenv("LP_NUM_THREADS", std::to_string(threads).c_str(), 0);
}

std::string egl_error_text(EGLint code) { return fmt::format("EGL error 0x{:04X}", static_cast<unsigned>(code)); }

Egl::~Egl() {
  if (display != EGL_NO_DISPLAY) {
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (context != EGL_NO_CONTEXT) eglDestroyContext(display, context);
    if (terminate) eglTerminate(display);
  }
}

Result<std::unique_ptr<Egl>> open_egl(bool software, Display* x_display) {
  // Mesa reads this when a display is initialised: it picks llvmpipe.
  if (software) setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  fit_rasteriser_to_address_space();
  auto egl = std::make_unique<Egl>();
  auto get_platform_display =
      reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (get_platform_display == nullptr) return fail("eglGetPlatformDisplayEXT unavailable");
  if (x_display != nullptr) {
    egl->x_display = x_display;
    egl->display = get_platform_display(EGL_PLATFORM_X11_KHR, egl->x_display, nullptr);
  } else {
    egl->display = get_platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  }
  if (egl->display == EGL_NO_DISPLAY) return fail(egl_error_text(eglGetError()));
  if (eglInitialize(egl->display, nullptr, nullptr) != EGL_TRUE) {
    const EGLint err = eglGetError();
    egl->display = EGL_NO_DISPLAY;
    return fail(egl_error_text(err));
  }
  if (eglBindAPI(EGL_OPENGL_ES_API) != EGL_TRUE) return fail(egl_error_text(eglGetError()));
  const EGLint surface_type = egl->x_display != nullptr ? EGL_WINDOW_BIT | EGL_PBUFFER_BIT : EGL_PBUFFER_BIT;
  const EGLint config_attrs[] = {EGL_SURFACE_TYPE,
                                 surface_type,
                                 EGL_RENDERABLE_TYPE,
                                 EGL_OPENGL_ES3_BIT,
                                 EGL_RED_SIZE,
                                 8,
                                 EGL_GREEN_SIZE,
                                 8,
                                 EGL_BLUE_SIZE,
                                 8,
                                 EGL_NONE};
  EGLint count = 0;
  if (eglChooseConfig(egl->display, config_attrs, &egl->config, 1, &count) != EGL_TRUE || count == 0) {
    return fail("no EGL configuration for OpenGL ES 3");
  }
  const EGLint context_attrs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 0, EGL_NONE};
  egl->context = eglCreateContext(egl->display, egl->config, EGL_NO_CONTEXT, context_attrs);
  if (egl->context == EGL_NO_CONTEXT) return fail(egl_error_text(eglGetError()));
  if (eglMakeCurrent(egl->display, EGL_NO_SURFACE, EGL_NO_SURFACE, egl->context) != EGL_TRUE) {
    return fail(egl_error_text(eglGetError()));
  }
  egl->terminate = false;
  const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  const std::string_view name = renderer != nullptr ? renderer : "";
  if (!software && is_software_renderer(name)) return fail(fmt::format("no hardware renderer ({})", name));
  return egl;
}

}  // namespace kr::engine::platform::linux_gl
