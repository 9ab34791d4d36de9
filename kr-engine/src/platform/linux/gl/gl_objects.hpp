#pragma once
// The GL objects the render device hands out: textures (with a framebuffer
// to draw into), window and offscreen swap chains, constant buffers and
// pipelines. Each owns its GL or EGL object and is used on the device's
// thread with the device's context.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl3.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "kr/core/platform/waker.hpp"
#include "kr/engine/platform/render_device.hpp"

namespace kr::engine::platform::linux_gl {

// GL_BGRA_EXT of GL_EXT_texture_format_BGRA8888 (gl2ext.h does not stand
// on its own before gl3.h).
inline constexpr GLenum kGlBgra = 0x80E1;

// Whether the current context lists the GL extension `name`.
bool has_gl_extension(std::string_view name);

class GlTexture final : public Texture {
 public:
  // RGBA, or BGRA (where the context has the BGRA texture format): the
  // software rasteriser copies BGRA texels into a window's BGRA pixels
  // without shading them one by one.
  enum class Layout : std::uint8_t { Rgba, Bgra };
  GlTexture(std::uint32_t w, std::uint32_t h, Layout layout = Layout::Rgba);
  ~GlTexture() override;
  GlTexture(const GlTexture&) = delete;
  GlTexture& operator=(const GlTexture&) = delete;
  std::uint32_t width() const override { return width_; }
  std::uint32_t height() const override { return height_; }
  void upload_bgra(std::span<const std::uint8_t> pixels) override;
  Layout layout() const { return layout_; }
  GLuint texture() const { return texture_; }
  GLuint framebuffer() const { return framebuffer_; }
  // Makes the context the texture was made on current (without a surface),
  // for code that draws into it past the device.
  void make_current() const;

 private:
  std::uint32_t width_, height_;
  Layout layout_;
  EGLDisplay display_;
  EGLContext context_;
  GLuint texture_ = 0;
  GLuint framebuffer_ = 0;
};

// An EGL fence: it belongs to the display, not to a context, so a thread
// without one can wait for it.
class EglFence {
 public:
  EglFence(EGLDisplay display, EGLSyncKHR sync) : display_(display), sync_(sync) {}
  ~EglFence();
  EglFence(const EglFence&) = delete;
  EglFence& operator=(const EglFence&) = delete;
  // True once drawn; waits up to `timeout_ns` (0: only looks).
  bool wait(EGLTimeKHR timeout_ns);

 private:
  EGLDisplay display_;
  EGLSyncKHR sync_;
};

// Waits on the fences of submitted frames on a thread of its own and raises
// the waker as each is drawn: the engine thread sleeps while the rasteriser
// draws instead of looking every millisecond.
class FrameDoneWatch {
 public:
  // None when the display has no fences of its own to wait on.
  static std::shared_ptr<FrameDoneWatch> start(EGLDisplay display, std::shared_ptr<kr::core::platform::Waker> waker);
  FrameDoneWatch(EGLDisplay display, std::shared_ptr<kr::core::platform::Waker> waker);
  ~FrameDoneWatch();
  FrameDoneWatch(const FrameDoneWatch&) = delete;
  FrameDoneWatch& operator=(const FrameDoneWatch&) = delete;
  // A fence after what the current context has drawn so far, watched.
  std::shared_ptr<EglFence> insert();

 private:
  void run();

  EGLDisplay display_;
  std::shared_ptr<kr::core::platform::Waker> waker_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::shared_ptr<EglFence>> pending_;
  bool stop_ = false;
  std::thread thread_;
};

// The fence after a chain's last submit: it tells without blocking when the
// rasteriser has drawn everything up to it. Used with the device's context
// current. With a watch, the watch also tells the engine when it is drawn.
class SubmitFence {
 public:
  explicit SubmitFence(std::shared_ptr<FrameDoneWatch> watch = nullptr) : watch_(std::move(watch)) {}
  ~SubmitFence() { reset(); }
  SubmitFence(const SubmitFence&) = delete;
  SubmitFence& operator=(const SubmitFence&) = delete;
  // A new fence after what was drawn so far, and the work handed over.
  void insert();
  // True once everything up to the fence is drawn (or there is none).
  bool signalled();
  void reset();
  // Whether the watch tells of this fence (a display may refuse one).
  bool watched() const { return watch_ != nullptr && (fence_ != nullptr || sync_ == nullptr); }

 private:
  std::shared_ptr<FrameDoneWatch> watch_;
  std::shared_ptr<EglFence> fence_;
  GLsync sync_ = nullptr;
};

class WindowChain final : public SwapChain {
 public:
  WindowChain(EGLDisplay display, EGLSurface surface, std::uint32_t w, std::uint32_t h,
              std::shared_ptr<FrameDoneWatch> watch)
      : display_(display), surface_(surface), width_(w), height_(h), fence_(std::move(watch)) {}
  ~WindowChain() override { eglDestroySurface(display_, surface_); }
  WindowChain(const WindowChain&) = delete;
  WindowChain& operator=(const WindowChain&) = delete;
  std::uint32_t width() const override { return width_; }
  std::uint32_t height() const override { return height_; }
  bool hdr() const override { return false; }
  void submit() override;
  bool frame_drawn() override { return fence_.signalled(); }
  bool tells_frame_drawn() const override { return fence_.watched(); }
  kr::core::Result<PresentOutcome> present() override;
  EGLSurface surface() const { return surface_; }

 private:
  void make_current();
  EGLDisplay display_;
  EGLSurface surface_;
  std::uint32_t width_, height_;
  SubmitFence fence_;
};

class OffscreenChain final : public SwapChain {
 public:
  OffscreenChain(std::uint32_t w, std::uint32_t h, std::shared_ptr<FrameDoneWatch> watch)
      : target_(w, h), fence_(std::move(watch)) {}
  std::uint32_t width() const override { return target_.width(); }
  std::uint32_t height() const override { return target_.height(); }
  bool hdr() const override { return false; }
  void submit() override { fence_.insert(); }
  bool frame_drawn() override { return fence_.signalled(); }
  bool tells_frame_drawn() const override { return fence_.watched(); }
  kr::core::Result<PresentOutcome> present() override;
  GlTexture& target() { return target_; }

 private:
  GlTexture target_;
  SubmitFence fence_;
};

class GlConstantBuffer final : public ConstantBuffer {
 public:
  explicit GlConstantBuffer(std::size_t bytes);
  ~GlConstantBuffer() override { glDeleteBuffers(1, &buffer_); }
  GlConstantBuffer(const GlConstantBuffer&) = delete;
  GlConstantBuffer& operator=(const GlConstantBuffer&) = delete;
  std::size_t size() const override { return size_; }
  bool write_discard(std::span<const std::byte> bytes) override;
  GLuint buffer() const { return buffer_; }

 private:
  std::size_t size_;
  GLuint buffer_ = 0;
};

// Every vertex shader gets a factor for its clip-space y, set per draw:
// -1 into textures, 1 elsewhere.
inline constexpr const char* kFlipUniform = "kr_flip_y";

std::string with_flip_uniform(const std::string& vertex_code);

kr::core::Result<GLuint> compile_stage(GLenum stage, const std::string& code);

// "着色器编译失败: {}" with the driver's compile or link log, white space
// trimmed at both ends (its logs end with a line break).
std::unexpected<kr::core::Error> shader_build_failed(std::string_view log);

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

}  // namespace kr::engine::platform::linux_gl
