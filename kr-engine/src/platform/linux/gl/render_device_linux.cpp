// The render device on EGL and OpenGL ES 3: a context on the X display (or a
// surfaceless one without a display), one EGL window surface per surface
// window, framebuffer objects for offscreen targets. The ladder of the
// Windows device maps onto Mesa: the hardware rows accept only a hardware
// renderer, the WARP rows take Mesa's software rasteriser (llvmpipe).
#include "kr/engine/platform/render_device.hpp"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl3.h>
#include <X11/Xlib.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "kr/engine/runtime/log.hpp"

namespace kr::engine::platform {

namespace {

using kr::core::fail;
using kr::core::Result;

std::string egl_error_text(EGLint code) {
  return fmt::format("EGL error 0x{:04X}", static_cast<unsigned>(code));
}

bool is_software_renderer(std::string_view renderer) {
  return renderer.find("llvmpipe") != std::string_view::npos || renderer.find("softpipe") != std::string_view::npos ||
         renderer.find("swrast") != std::string_view::npos;
}

// The X connection the device's EGL display sits on: opened once and kept
// for the process, as the EGL display on it is.
Display* shared_x_display() {
  static Display* display = XOpenDisplay(nullptr);
  return display;
}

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
  ~Egl() {
    if (display != EGL_NO_DISPLAY) {
      eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      if (context != EGL_NO_CONTEXT) eglDestroyContext(display, context);
      if (terminate) eglTerminate(display);
    }
  }
};

// One attempt of the ladder: display, config, ES 3 context, current.
Result<std::unique_ptr<Egl>> open_egl(bool software) {
  // Mesa reads this when a display is initialised: it picks llvmpipe.
  if (software) setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  auto egl = std::make_unique<Egl>();
  const char* display_name = std::getenv("DISPLAY");
  auto get_platform_display =
      reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (get_platform_display == nullptr) return fail("eglGetPlatformDisplayEXT unavailable");
  if (display_name != nullptr && display_name[0] != '\0') {
    egl->x_display = shared_x_display();
    if (egl->x_display == nullptr) return fail(fmt::format("cannot open X display {}", display_name));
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
  const EGLint config_attrs[] = {EGL_SURFACE_TYPE, surface_type, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES3_BIT,
                                 EGL_RED_SIZE,     8,            EGL_GREEN_SIZE,      8,
                                 EGL_BLUE_SIZE,    8,            EGL_NONE};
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

class GlTexture final : public Texture {
 public:
  GlTexture(std::uint32_t w, std::uint32_t h) : width_(w), height_(h) {
    glGenTextures(1, &texture_);
    glBindTexture(GL_TEXTURE_2D, texture_);
    glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, static_cast<GLsizei>(w), static_cast<GLsizei>(h));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glGenFramebuffers(1, &framebuffer_);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture_, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
  }
  ~GlTexture() override {
    glDeleteFramebuffers(1, &framebuffer_);
    glDeleteTextures(1, &texture_);
  }
  GlTexture(const GlTexture&) = delete;
  GlTexture& operator=(const GlTexture&) = delete;
  std::uint32_t width() const override { return width_; }
  std::uint32_t height() const override { return height_; }
  void upload_bgra(std::span<const std::uint8_t> pixels) override {
    if (pixels.size() < std::size_t{width_} * height_ * 4) return;
    std::vector<std::uint8_t> rgba(pixels.begin(), pixels.begin() + std::ptrdiff_t{width_} * height_ * 4);
    for (std::size_t i = 0; i < rgba.size(); i += 4) std::swap(rgba[i], rgba[i + 2]);
    glBindTexture(GL_TEXTURE_2D, texture_);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(width_), static_cast<GLsizei>(height_), GL_RGBA,
                    GL_UNSIGNED_BYTE, rgba.data());
  }
  GLuint texture() const { return texture_; }
  GLuint framebuffer() const { return framebuffer_; }

 private:
  std::uint32_t width_, height_;
  GLuint texture_ = 0;
  GLuint framebuffer_ = 0;
};

// A target that is drawn by binding a framebuffer on some EGL surface.
// GL puts row 0 of a framebuffer at the bottom, Direct3D at the top. Swap
// chains (and their offscreen stand-ins) are only shown, so they keep GL's
// order; textures are also sampled, so draws into them are turned upside
// down, which leaves row 0 at the top as in an uploaded picture.
struct Bindable {
  EGLSurface surface = EGL_NO_SURFACE;
  GLuint framebuffer = 0;
  bool texture = false;
};

// Every vertex shader gets a factor for its clip-space y, set per draw:
// -1 into textures, 1 elsewhere.
constexpr const char* kFlipUniform = "kr_flip_y";

std::string with_flip_uniform(const std::string& vertex_code) {
  const auto line_end = vertex_code.find('\n');
  const auto last_brace = vertex_code.rfind('}');
  if (line_end == std::string::npos || last_brace == std::string::npos || last_brace < line_end) return vertex_code;
  std::string code = vertex_code.substr(0, line_end + 1);
  code += fmt::format("uniform highp float {};\n", kFlipUniform);
  code += vertex_code.substr(line_end + 1, last_brace - line_end - 1);
  code += fmt::format("    gl_Position.y *= {};\n", kFlipUniform);
  code += vertex_code.substr(last_brace);
  return code;
}

class WindowChain final : public SwapChain {
 public:
  WindowChain(EGLDisplay display, EGLSurface surface, std::uint32_t w, std::uint32_t h)
      : display_(display), surface_(surface), width_(w), height_(h) {}
  ~WindowChain() override { eglDestroySurface(display_, surface_); }
  WindowChain(const WindowChain&) = delete;
  WindowChain& operator=(const WindowChain&) = delete;
  std::uint32_t width() const override { return width_; }
  std::uint32_t height() const override { return height_; }
  bool hdr() const override { return false; }
  Result<PresentOutcome> present() override {
    EGLContext context = eglGetCurrentContext();
    eglMakeCurrent(display_, surface_, surface_, context);
    if (eglSwapBuffers(display_, surface_) == EGL_TRUE) return PresentOutcome::Presented;
    const EGLint err = eglGetError();
    if (err == EGL_CONTEXT_LOST) return PresentOutcome::DeviceLost;
    return fail("Present 失败: " + egl_error_text(err));
  }
  EGLSurface surface() const { return surface_; }

 private:
  EGLDisplay display_;
  EGLSurface surface_;
  std::uint32_t width_, height_;
};

class OffscreenChain final : public SwapChain {
 public:
  OffscreenChain(std::uint32_t w, std::uint32_t h) : target_(w, h) {}
  std::uint32_t width() const override { return target_.width(); }
  std::uint32_t height() const override { return target_.height(); }
  bool hdr() const override { return false; }
  Result<PresentOutcome> present() override {
    glFinish();
    return PresentOutcome::Presented;
  }
  GlTexture& target() { return target_; }

 private:
  GlTexture target_;
};

class GlConstantBuffer final : public ConstantBuffer {
 public:
  explicit GlConstantBuffer(std::size_t bytes) : size_(bytes) {
    glGenBuffers(1, &buffer_);
    glBindBuffer(GL_UNIFORM_BUFFER, buffer_);
    glBufferData(GL_UNIFORM_BUFFER, static_cast<GLsizeiptr>(bytes), nullptr, GL_DYNAMIC_DRAW);
  }
  ~GlConstantBuffer() override { glDeleteBuffers(1, &buffer_); }
  GlConstantBuffer(const GlConstantBuffer&) = delete;
  GlConstantBuffer& operator=(const GlConstantBuffer&) = delete;
  std::size_t size() const override { return size_; }
  bool write_discard(std::span<const std::byte> bytes) override {
    if (bytes.size() != size_) return false;
    glBindBuffer(GL_UNIFORM_BUFFER, buffer_);
    // Orphan the old storage, as a discard map does.
    glBufferData(GL_UNIFORM_BUFFER, static_cast<GLsizeiptr>(size_), bytes.data(), GL_DYNAMIC_DRAW);
    return glGetError() == GL_NO_ERROR;
  }
  GLuint buffer() const { return buffer_; }

 private:
  std::size_t size_;
  GLuint buffer_ = 0;
};

Result<GLuint> compile_stage(GLenum stage, const std::string& code) {
  const GLuint shader = glCreateShader(stage);
  const char* text = code.c_str();
  glShaderSource(shader, 1, &text, nullptr);
  glCompileShader(shader);
  GLint ok = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok == GL_TRUE) return shader;
  char log[2048] = {};
  glGetShaderInfoLog(shader, sizeof log, nullptr, log);
  glDeleteShader(shader);
  return fail(std::string("着色器编译失败: ") + log);
}

class GlPipeline final : public Pipeline {
 public:
  GlPipeline(GLuint program, BlendMode blend)
      : program_(program), blend_(blend), flip_location_(glGetUniformLocation(program, kFlipUniform)) {}
  ~GlPipeline() override { glDeleteProgram(program_); }
  GlPipeline(const GlPipeline&) = delete;
  GlPipeline& operator=(const GlPipeline&) = delete;
  GLuint program() const { return program_; }
  BlendMode blend() const { return blend_; }
  GLint flip_location() const { return flip_location_; }

 private:
  GLuint program_;
  BlendMode blend_;
  GLint flip_location_;
};

class GlRenderDevice final : public RenderDevice {
 public:
  GlRenderDevice(std::unique_ptr<Egl> egl, std::string name, bool warp)
      : egl_(std::move(egl)), name_(std::move(name)), warp_(warp) {
    glGenVertexArrays(1, &vertex_array_);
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
    const EGLSurface surface = eglCreateWindowSurface(egl_->display, egl_->config,
                                                      static_cast<EGLNativeWindowType>(request.window), nullptr);
    if (surface == EGL_NO_SURFACE) return fail("CreateSwapChainForHwnd 失败: " + egl_error_text(eglGetError()));
    eglMakeCurrent(egl_->display, surface, surface, egl_->context);
    eglSwapInterval(egl_->display, 0);  // the engine's frame timer paces presents
    return std::unique_ptr<SwapChain>(std::make_unique<WindowChain>(egl_->display, surface,
                                                                    std::max(request.width, 1u),
                                                                    std::max(request.height, 1u)));
  }

  Result<std::unique_ptr<SwapChain>> create_offscreen_chain(std::uint32_t width, std::uint32_t height) override {
    current(EGL_NO_SURFACE);
    return std::unique_ptr<SwapChain>(std::make_unique<OffscreenChain>(std::max(width, 1u), std::max(height, 1u)));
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
      return fail(std::string("着色器编译失败: ") + log);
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
    glUniform1f(pipeline->flip_location(), b.texture ? -1.0f : 1.0f);
    glBindVertexArray(vertex_array_);
    if (pipeline->blend() == BlendMode::AlphaOver) {
      glEnable(GL_BLEND);
      glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    } else {
      glDisable(GL_BLEND);
    }
    if (auto* cb = dynamic_cast<GlConstantBuffer*>(call.constants)) glBindBufferBase(GL_UNIFORM_BUFFER, 0, cb->buffer());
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
      const std::uint8_t* src = rgba.data() + (b.texture ? y : h - 1 - y) * row;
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
    } else if (auto* texture = dynamic_cast<GlTexture*>(&target)) {
      b.framebuffer = texture->framebuffer();
      b.texture = true;
    }
    current(b.surface);
    glBindFramebuffer(GL_FRAMEBUFFER, b.framebuffer);
    glViewport(0, 0, static_cast<GLsizei>(target.width()), static_cast<GLsizei>(target.height()));
    return b;
  }

  std::unique_ptr<Egl> egl_;
  std::string name_;
  bool warp_;
  GLuint vertex_array_ = 0;
};

struct DeviceAttempt {
  const char* name;
  bool software;
};
constexpr DeviceAttempt kLadder[] = {
    {"HARDWARE+VIDEO", false}, {"HARDWARE", false}, {"WARP+VIDEO", true}, {"WARP", true}};

}  // namespace

Result<std::unique_ptr<RenderDevice>> create_render_device() {
  std::string last_error;
  for (const auto& attempt : kLadder) {
    auto egl = open_egl(attempt.software);
    if (!egl) {
      last_error = egl.error().message;
      log_warn(log_target::d3d, "D3D11CreateDevice({}) 失败: {}", attempt.name, last_error);
      continue;
    }
    log_info(log_target::d3d, "D3D11 设备初始化成功: {} (warp={})", attempt.name, attempt.software);
    return std::unique_ptr<RenderDevice>(std::make_unique<GlRenderDevice>(std::move(*egl), attempt.name, attempt.software));
  }
  return fail("无法创建 D3D11 设备: " + last_error);
}

}  // namespace kr::engine::platform
