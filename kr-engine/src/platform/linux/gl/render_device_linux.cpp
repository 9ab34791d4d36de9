// The render device on EGL and OpenGL ES 3: a context on the engine's X
// connection (or a surfaceless one without it), one EGL window surface per surface
// window, framebuffer objects for offscreen targets. The ladder of the
// Windows device maps onto Mesa: the hardware rows accept only a hardware
// renderer, the WARP rows take Mesa's software rasteriser (llvmpipe).
// The context is in egl_context.cpp, the objects it hands out in gl_objects.cpp;
// on the software rasteriser windows are presented through shm_chain.cpp.
#include "kr/engine/platform/render_device.hpp"

#include <EGL/egl.h>
#include <GLES3/gl3.h>

#include "kr/engine/runtime/log.hpp"
#include "platform/linux/gl/egl_context.hpp"
#include "platform/linux/gl/gl_device.hpp"
#include "platform/linux/gl/gl_objects.hpp"
#include "platform/linux/gl/shm_chain.hpp"

namespace kr::engine::platform {

namespace {

using kr::core::fail;
using kr::core::Result;
using namespace linux_gl;

// A target that is drawn by binding a framebuffer on some EGL surface.
// GL puts row 0 of a framebuffer at the bottom, Direct3D at the top. EGL
// window chains (and the offscreen stand-ins) are only shown, so they keep
// GL's order; textures are also sampled, so draws into them are turned
// upside down, which leaves row 0 at the top as in an uploaded picture. A
// shared-memory chain does the same: its rows go to the window top first.
struct Bindable {
  EGLSurface surface = EGL_NO_SURFACE;
  GLuint framebuffer = 0;
  bool top_row_first = false;
};

class GlRenderDevice final : public RenderDevice {
 public:
  GlRenderDevice(std::unique_ptr<Egl> egl, std::string name, bool warp,
                 std::shared_ptr<kr::core::platform::Waker> frame_drawn)
      : egl_(std::move(egl)),
        name_(std::move(name)),
        warp_(warp),
        watch_(FrameDoneWatch::start(egl_->display, std::move(frame_drawn))) {
    glGenVertexArrays(1, &vertex_array_);
    bgra_frames_ = warp && has_gl_extension("GL_EXT_texture_format_BGRA8888");
  }
  ~GlRenderDevice() override {
    eglMakeCurrent(egl_->display, EGL_NO_SURFACE, EGL_NO_SURFACE, egl_->context);
    glDeleteVertexArrays(1, &vertex_array_);
  }
  GlRenderDevice(const GlRenderDevice&) = delete;
  GlRenderDevice& operator=(const GlRenderDevice&) = delete;

  const std::string& attempt_name() const override { return name_; }
  bool warp() const override { return warp_; }

  Result<std::unique_ptr<SwapChain>> create_swap_chain(const WindowSurfaceRequest& request) override {
    if (egl_->x_display == nullptr) return fail("CreateSwapChainForHwnd 失败: no display");
    // An X server has no HDR output path: there is no scRGB window surface.
    if (request.hdr) return fail("EGL on X11 offers no 16-bit float scRGB window surface");
    const std::uint32_t width = std::max(request.width, 1u), height = std::max(request.height, 1u);
    if (warp_) {
      current(EGL_NO_SURFACE);
      if (auto chain =
              ShmWindowChain::create(egl_->x_display, static_cast<Window>(request.window), width, height, watch_)) {
        return std::unique_ptr<SwapChain>(std::move(chain));
      }
    }
    const EGLSurface surface =
        eglCreateWindowSurface(egl_->display, egl_->config, static_cast<EGLNativeWindowType>(request.window), nullptr);
    if (surface == EGL_NO_SURFACE) return fail("CreateSwapChainForHwnd 失败: " + egl_error_text(eglGetError()));
    eglMakeCurrent(egl_->display, surface, surface, egl_->context);
    eglSwapInterval(egl_->display, 0);  // the engine's frame timer paces presents
    return std::unique_ptr<SwapChain>(std::make_unique<WindowChain>(egl_->display, surface, width, height, watch_));
  }

  Result<std::unique_ptr<SwapChain>> create_offscreen_chain(std::uint32_t width, std::uint32_t height) override {
    current(EGL_NO_SURFACE);
    return std::unique_ptr<SwapChain>(
        std::make_unique<OffscreenChain>(std::max(width, 1u), std::max(height, 1u), watch_));
  }

  Result<std::unique_ptr<ConstantBuffer>> create_constant_buffer(std::size_t bytes) override {
    current(EGL_NO_SURFACE);
    auto buffer = std::make_unique<GlConstantBuffer>(bytes);
    if (glGetError() != GL_NO_ERROR) return fail("创建常量缓冲失败: GL error");
    return std::unique_ptr<ConstantBuffer>(std::move(buffer));
  }

  Result<std::unique_ptr<Texture>> create_texture(std::uint32_t width, std::uint32_t height) override {
    current(EGL_NO_SURFACE);
    auto texture = std::make_unique<GlTexture>(std::max(width, 1u), std::max(height, 1u));
    if (glGetError() != GL_NO_ERROR) return fail("CreateTexture2D failed");
    return std::unique_ptr<Texture>(std::move(texture));
  }

  // On the software rasteriser a frame in BGRA is drawn into a window as a
  // copy; a hardware device keeps the layout it renders into best.
  Result<std::unique_ptr<Texture>> create_frame_texture(std::uint32_t width, std::uint32_t height) override {
    current(EGL_NO_SURFACE);
    auto texture = std::make_unique<GlTexture>(std::max(width, 1u), std::max(height, 1u),
                                               bgra_frames_ ? GlTexture::Layout::Bgra : GlTexture::Layout::Rgba);
    if (glGetError() != GL_NO_ERROR) return fail("CreateTexture2D failed");
    return std::unique_ptr<Texture>(std::move(texture));
  }

  Result<std::unique_ptr<Pipeline>> create_pipeline(const ShaderBlob& vertex, const ShaderBlob& pixel,
                                                    BlendMode blend) override {
    current(EGL_NO_SURFACE);
    auto vs = compile_stage(GL_VERTEX_SHADER, with_flip_uniform(vertex.code));
    if (!vs) return std::unexpected(vs.error());
    auto ps = compile_stage(GL_FRAGMENT_SHADER, pixel.code);
    if (!ps) {
      glDeleteShader(*vs);
      return std::unexpected(ps.error());
    }
    const GLuint program = glCreateProgram();
    glAttachShader(program, *vs);
    glAttachShader(program, *ps);
    glLinkProgram(program);
    glDeleteShader(*vs);
    glDeleteShader(*ps);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok != GL_TRUE) {
      char log[2048] = {};
      glGetProgramInfoLog(program, sizeof log, nullptr, log);
      glDeleteProgram(program);
      return shader_build_failed(log);
    }
    // Each shader has at most one constant buffer (b0) and one texture (t0).
    GLint blocks = 0;
    glGetProgramiv(program, GL_ACTIVE_UNIFORM_BLOCKS, &blocks);
    for (GLint i = 0; i < blocks; ++i) glUniformBlockBinding(program, static_cast<GLuint>(i), 0);
    glUseProgram(program);
    GLint uniforms = 0;
    glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &uniforms);
    for (GLint i = 0; i < uniforms; ++i) {
      char name[256];
      GLint size = 0;
      GLenum type = 0;
      glGetActiveUniform(program, static_cast<GLuint>(i), sizeof name, nullptr, &size, &type, name);
      if (type == GL_SAMPLER_2D) glUniform1i(glGetUniformLocation(program, name), 0);
    }
    glUseProgram(0);
    return std::unique_ptr<Pipeline>(std::make_unique<GlPipeline>(program, blend));
  }

  void clear(RenderTarget& target, float r, float g, float b, float a) override {
    bind(target);
    glClearColor(r, g, b, a);
    glClear(GL_COLOR_BUFFER_BIT);
  }

  void draw(RenderTarget& target, const DrawCall& call) override {
    auto* pipeline = dynamic_cast<GlPipeline*>(call.pipeline);
    if (pipeline == nullptr) return;
    const Bindable b = bind(target);
    glUseProgram(pipeline->program());
    glUniform1f(pipeline->flip_location(), b.top_row_first ? -1.0f : 1.0f);
    glBindVertexArray(vertex_array_);
    if (pipeline->blend() == BlendMode::AlphaOver) {
      glEnable(GL_BLEND);
      glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    } else {
      glDisable(GL_BLEND);
    }
    if (auto* cb = dynamic_cast<GlConstantBuffer*>(call.constants))
      glBindBufferBase(GL_UNIFORM_BUFFER, 0, cb->buffer());
    glActiveTexture(GL_TEXTURE0);
    auto* texture = dynamic_cast<GlTexture*>(call.texture);
    glBindTexture(GL_TEXTURE_2D, texture != nullptr ? texture->texture() : 0);
    glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(call.vertex_count));
    glBindTexture(GL_TEXTURE_2D, 0);
  }

  std::vector<std::uint8_t> read_bgra(RenderTarget& target) override {
    const Bindable b = bind(target);
    const std::size_t w = target.width(), h = target.height(), row = w * 4;
    std::vector<std::uint8_t> rgba(row * h);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, static_cast<GLsizei>(w), static_cast<GLsizei>(h), GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    // Callers get the top row first: GL's bottom row comes first in a chain.
    std::vector<std::uint8_t> out(rgba.size());
    for (std::size_t y = 0; y < h; ++y) {
      const std::uint8_t* src = rgba.data() + (b.top_row_first ? y : h - 1 - y) * row;
      std::uint8_t* dst = out.data() + y * row;
      for (std::size_t x = 0; x < row; x += 4) {
        dst[x] = src[x + 2];
        dst[x + 1] = src[x + 1];
        dst[x + 2] = src[x];
        dst[x + 3] = src[x + 3];
      }
    }
    return out;
  }

 private:
  void current(EGLSurface surface) { eglMakeCurrent(egl_->display, surface, surface, egl_->context); }

  Bindable bind(RenderTarget& target) {
    Bindable b;
    if (auto* window = dynamic_cast<WindowChain*>(&target)) {
      b.surface = window->surface();
    } else if (auto* offscreen = dynamic_cast<OffscreenChain*>(&target)) {
      b.framebuffer = offscreen->target().framebuffer();
    } else if (auto* shm = dynamic_cast<ShmWindowChain*>(&target)) {
      b.framebuffer = shm->target().framebuffer();
      b.top_row_first = true;
    } else if (auto* texture = dynamic_cast<GlTexture*>(&target)) {
      b.framebuffer = texture->framebuffer();
      b.top_row_first = true;
    }
    current(b.surface);
    glBindFramebuffer(GL_FRAMEBUFFER, b.framebuffer);
    glViewport(0, 0, static_cast<GLsizei>(target.width()), static_cast<GLsizei>(target.height()));
    return b;
  }

  std::unique_ptr<Egl> egl_;
  std::string name_;
  bool warp_;
  bool bgra_frames_ = false;
  // Shared with the chains, which may outlive the device.
  std::shared_ptr<FrameDoneWatch> watch_;
  GLuint vertex_array_ = 0;
};

struct DeviceAttempt {
  const char* name;
  bool software;
};
constexpr DeviceAttempt kLadder[] = {
    {"HARDWARE+VIDEO", false}, {"HARDWARE", false}, {"WARP+VIDEO", true}, {"WARP", true}};

}  // namespace

Result<std::unique_ptr<RenderDevice>> create_render_device() { return linux_gl::create_render_device_on(nullptr); }

namespace linux_gl {

Result<std::unique_ptr<RenderDevice>> create_render_device_on(linux_x11::DisplayConnection* connection,
                                                              std::shared_ptr<kr::core::platform::Waker> frame_drawn) {
  std::string last_error;
  for (const auto& attempt : kLadder) {
    auto egl = open_egl(attempt.software, connection != nullptr ? connection->get() : nullptr);
    if (!egl) {
      last_error = egl.error().message;
      log_warn(log_target::d3d, "D3D11CreateDevice({}) 失败: {}", attempt.name, last_error);
      continue;
    }
    log_info(log_target::d3d, "D3D11 设备初始化成功: {} (warp={})", attempt.name, attempt.software);
    if (connection != nullptr) connection->keep_for_egl();
    return std::unique_ptr<RenderDevice>(
        std::make_unique<GlRenderDevice>(std::move(*egl), attempt.name, attempt.software, std::move(frame_drawn)));
  }
  return fail("无法创建 D3D11 设备: " + last_error);
}

}  // namespace linux_gl

}  // namespace kr::engine::platform
