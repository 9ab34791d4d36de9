/*
 * Wraps the GL and EGL objects behind the render device: textures that can be drawn into, fences
 * that tell when a frame is drawn, the presenting of chains, constant buffers and shader stages. A
 * chain's submit puts a fence behind the frame's commands, frame_drawn polls it, and present drops
 * it before it swaps or finishes. With a waker and EGL fence support, the same fence is also
 * queued for a waiting thread, which shares the mutex-guarded queue and stop flag with the
 * submitting one. Otherwise a GL sync object takes its place, and that can be polled only with the
 * context current.
 */
#include "platform/linux/gl/gl_objects.hpp"

#include <fmt/format.h>

#include <string_view>
#include <utility>
#include <vector>

#include "kr/core/model/text.hpp"
#include "platform/linux/gl/egl_context.hpp"

namespace kr::engine::platform::linux_gl {

using kr::core::fail;
using kr::core::Result;

bool has_gl_extension(std::string_view name) {
  const auto* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
  return extensions != nullptr && std::string_view(extensions).find(name) != std::string_view::npos;
}

// Needs a current context: it is remembered together with its display so that make_current can
// return to it later. Leaves the new texture bound and framebuffer 0 bound.
GlTexture::GlTexture(std::uint32_t w, std::uint32_t h, Layout layout)
    : width_(w), height_(h), layout_(layout), display_(eglGetCurrentDisplay()), context_(eglGetCurrentContext()) {
  glGenTextures(1, &texture_);
  glBindTexture(GL_TEXTURE_2D, texture_);
  if (layout == Layout::Bgra) {
    // GL ES has no sized BGRA format for immutable storage.
    glTexImage2D(GL_TEXTURE_2D, 0, kGlBgra, static_cast<GLsizei>(w), static_cast<GLsizei>(h), 0, kGlBgra,
                 GL_UNSIGNED_BYTE, nullptr);
  } else {
    glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, static_cast<GLsizei>(w), static_cast<GLsizei>(h));
  }
  // The default minifying filter reads mipmaps. The BGRA texture has only level 0 and no immutable
  // storage, so without this it would be incomplete and could not be sampled.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glGenFramebuffers(1, &framebuffer_);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture_, 0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

GlTexture::~GlTexture() {
  glDeleteFramebuffers(1, &framebuffer_);
  glDeleteTextures(1, &texture_);
}

void GlTexture::make_current() const { eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_); }

void GlTexture::upload_bgra(std::span<const std::uint8_t> pixels) {
  // A 4x2 texture needs 4 * 2 * 4 = 32 bytes; shorter input leaves the texture as it was, and
  // bytes past that are ignored. The product is computed in size_t, not in 32 bits.
  if (pixels.size() < std::size_t{width_} * height_ * 4) return;
  glBindTexture(GL_TEXTURE_2D, texture_);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  if (layout_ == Layout::Bgra) {
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(width_), static_cast<GLsizei>(height_), kGlBgra,
                    GL_UNSIGNED_BYTE, pixels.data());
    return;
  }
  // The storage is RGBA and the input is const, so a copy has bytes 0 and 2 of each texel swapped:
  // 10, 20, 30, 255 becomes 30, 20, 10, 255.
  std::vector<std::uint8_t> rgba(pixels.begin(), pixels.begin() + std::ptrdiff_t{width_} * height_ * 4);
  for (std::size_t i = 0; i < rgba.size(); i += 4) std::swap(rgba[i], rgba[i + 2]);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(width_), static_cast<GLsizei>(height_), GL_RGBA,
                  GL_UNSIGNED_BYTE, rgba.data());
}

namespace {

struct FenceCalls {
  PFNEGLCREATESYNCKHRPROC create = nullptr;
  PFNEGLDESTROYSYNCKHRPROC destroy = nullptr;
  PFNEGLCLIENTWAITSYNCKHRPROC client_wait = nullptr;
};

// Extension entry points have to be looked up at run time. The static is filled once, even when
// two threads get here together.
const FenceCalls& fence_calls() {
  static const FenceCalls calls{
      reinterpret_cast<PFNEGLCREATESYNCKHRPROC>(eglGetProcAddress("eglCreateSyncKHR")),
      reinterpret_cast<PFNEGLDESTROYSYNCKHRPROC>(eglGetProcAddress("eglDestroySyncKHR")),
      reinterpret_cast<PFNEGLCLIENTWAITSYNCKHRPROC>(eglGetProcAddress("eglClientWaitSyncKHR"))};
  return calls;
}

// eglGetProcAddress may return a pointer for a function the display does not support, so the
// extension string has to agree as well.
bool has_fence_sync(EGLDisplay display) {
  const char* extensions = eglQueryString(display, EGL_EXTENSIONS);
  const FenceCalls& f = fence_calls();
  return extensions != nullptr && std::string_view(extensions).find("EGL_KHR_fence_sync") != std::string_view::npos &&
         f.create && f.destroy && f.client_wait;
}

// A watched fence not drawn within this long is looked at again: a stop
// request waits for no more than one of these.
constexpr EGLTimeKHR watch_slice_ns = 100'000'000;

}  // namespace

EglFence::~EglFence() { fence_calls().destroy(display_, sync_); }

// The flags are 0, so this wait flushes nothing: the commands before the fence must be handed over
// separately, as SubmitFence::insert does with glFlush. An error counts as drawn.
bool EglFence::wait(EGLTimeKHR timeout_ns) {
  // An error cannot tell more later: the present then waits itself.
  return fence_calls().client_wait(display_, sync_, 0, timeout_ns) != EGL_TIMEOUT_EXPIRED_KHR;
}

std::shared_ptr<FrameDoneWatch> FrameDoneWatch::start(EGLDisplay display,
                                                      std::shared_ptr<kr::core::platform::Waker> waker) {
  if (!waker || !has_fence_sync(display)) return nullptr;
  return std::make_shared<FrameDoneWatch>(display, std::move(waker));
}

// thread_ is the last member declared, so the mutex, the queue and the stop flag exist before
// run() touches them. Keep it last.
FrameDoneWatch::FrameDoneWatch(EGLDisplay display, std::shared_ptr<kr::core::platform::Waker> waker)
    : display_(display), waker_(std::move(waker)), thread_([this] { run(); }) {}

FrameDoneWatch::~FrameDoneWatch() {
  {
    // Set under the lock, so the thread cannot check the flag, miss the notification and then
    // sleep through the join.
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

std::shared_ptr<EglFence> FrameDoneWatch::insert() {
  const EGLSyncKHR sync = fence_calls().create(display_, EGL_SYNC_FENCE_KHR, nullptr);
  // Null makes SubmitFence::insert fall back to a GL sync object.
  if (sync == EGL_NO_SYNC_KHR) return nullptr;
  auto fence = std::make_shared<EglFence>(display_, sync);
  {
    std::lock_guard lock(mutex_);
    // The queue shares ownership: a chain may drop its fence in present while the thread is still
    // waiting on it.
    pending_.push_back(fence);
  }
  changed_.notify_all();
  return fence;
}

void FrameDoneWatch::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stop_ || !pending_.empty(); });
    if (stop_) return;
    // Fences of one context are drawn in order: the oldest first.
    const std::shared_ptr<EglFence> fence = pending_.front();
    // The wait runs unlocked, otherwise insert() could hold up the submitting thread for a whole
    // slice.
    lock.unlock();
    const bool drawn = fence->wait(watch_slice_ns);
    lock.lock();
    // The fence stays at the front; the loop looks at stop_ again before waiting for it once more.
    if (!drawn) continue;
    // Still the fence waited for: insert() only appends, and nothing but this thread removes.
    pending_.pop_front();
    waker_->wake();
  }
}

void SubmitFence::insert() {
  reset();
  if (watch_) fence_ = watch_->insert();
  // Reached without a watch and also when the watch could not make a fence.
  if (!fence_) sync_ = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  // Neither poll in signalled() flushes, so without this the fence might never be reached.
  glFlush();
}

// A drawn fence is released here, so later calls return true at once until the next insert.
bool SubmitFence::signalled() {
  if (fence_) {
    if (!fence_->wait(0)) return false;
    fence_.reset();
    return true;
  }
  if (sync_ == nullptr) return true;
  const GLenum state = glClientWaitSync(sync_, 0, 0);
  if (state == GL_TIMEOUT_EXPIRED) return false;
  // A failed wait cannot tell more later: the present then waits itself.
  reset();
  return true;
}

void SubmitFence::reset() {
  fence_.reset();
  // Without a current context the fence went with it.
  if (sync_ != nullptr && eglGetCurrentContext() != EGL_NO_CONTEXT) glDeleteSync(sync_);
  sync_ = nullptr;
}

// Changes only the surfaces and keeps the context, so one must already be current.
void WindowChain::make_current() { eglMakeCurrent(display_, surface_, surface_, eglGetCurrentContext()); }

void WindowChain::submit() {
  make_current();
  fence_.insert();
}

Result<PresentOutcome> WindowChain::present() {
  make_current();
  // Comes after make_current, because reset() deletes a GL sync object only while a context is
  // current.
  fence_.reset();
  if (eglSwapBuffers(display_, surface_) == EGL_TRUE) return PresentOutcome::Presented;
  // Read directly after the failed swap, since the next EGL call would replace the error.
  const EGLint err = eglGetError();
  if (err == EGL_CONTEXT_LOST) return PresentOutcome::DeviceLost;
  return fail("Present 失败: " + egl_error_text(err));
}

Result<PresentOutcome> OffscreenChain::present() {
  // Blocks until everything is drawn, which leaves the fence nothing to tell.
  glFinish();
  fence_.reset();
  return PresentOutcome::Presented;
}

GlConstantBuffer::GlConstantBuffer(std::size_t bytes) : size_(bytes) {
  glGenBuffers(1, &buffer_);
  glBindBuffer(GL_UNIFORM_BUFFER, buffer_);
  glBufferData(GL_UNIFORM_BUFFER, static_cast<GLsizeiptr>(bytes), nullptr, GL_DYNAMIC_DRAW);
}

bool GlConstantBuffer::write_discard(std::span<const std::byte> bytes) {
  // The size is fixed at construction; a partial or larger write is refused and the old contents
  // stay.
  if (bytes.size() != size_) return false;
  glBindBuffer(GL_UNIFORM_BUFFER, buffer_);
  // Orphan the old storage, as a discard map does.
  glBufferData(GL_UNIFORM_BUFFER, static_cast<GLsizeiptr>(size_), bytes.data(), GL_DYNAMIC_DRAW);
  return glGetError() == GL_NO_ERROR;
}

// Edits the GLSL as text. The uniform goes after the first line, because #version must stay first,
// and the multiplication goes before the last closing brace, taken as the end of main, so that it
// follows the writes to gl_Position. Code without a line break, or without a brace after it, comes
// back unchanged.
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

// On success the caller owns the shader and has to delete it; on failure it is deleted here, after
// its log is read.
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
  return shader_build_failed(log);
}

std::unexpected<kr::core::Error> shader_build_failed(std::string_view log) {
  return fail("着色器编译失败: " + std::string(kr::core::trim_white_space(log)));
}

}  // namespace kr::engine::platform::linux_gl
