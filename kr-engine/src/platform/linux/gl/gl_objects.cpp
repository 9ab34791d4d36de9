#include "platform/linux/gl/gl_objects.hpp"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "kr/core/model/text.hpp"
#include "platform/linux/gl/egl_context.hpp"

namespace kr::engine::platform::linux_gl {

using kr::core::fail;
using kr::core::Result;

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
  if (pixels.size() < std::size_t{width_} * height_ * 4) return;
  glBindTexture(GL_TEXTURE_2D, texture_);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  if (layout_ == Layout::Bgra) {
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(width_), static_cast<GLsizei>(height_), kGlBgra,
                    GL_UNSIGNED_BYTE, pixels.data());
    return;
  }
  std::vector<std::uint8_t> rgba(pixels.begin(), pixels.begin() + std::ptrdiff_t{width_} * height_ * 4);
  for (std::size_t i = 0; i < rgba.size(); i += 4) std::swap(rgba[i], rgba[i + 2]);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(width_), static_cast<GLsizei>(height_), GL_RGBA,
                  GL_UNSIGNED_BYTE, rgba.data());
}

void SubmitFence::insert() {
  reset();
  sync_ = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  glFlush();
}

bool SubmitFence::signalled() {
  if (sync_ == nullptr) return true;
  const GLenum state = glClientWaitSync(sync_, 0, 0);
  if (state == GL_TIMEOUT_EXPIRED) return false;
  // A failed wait cannot tell more later: the present then waits itself.
  reset();
  return true;
}

void SubmitFence::reset() {
  // Without a current context the fence went with it.
  if (sync_ != nullptr && eglGetCurrentContext() != EGL_NO_CONTEXT) glDeleteSync(sync_);
  sync_ = nullptr;
}

void WindowChain::make_current() { eglMakeCurrent(display_, surface_, surface_, eglGetCurrentContext()); }

void WindowChain::submit() {
  make_current();
  fence_.insert();
}

Result<PresentOutcome> WindowChain::present() {
  make_current();
  fence_.reset();
  if (eglSwapBuffers(display_, surface_) == EGL_TRUE) return PresentOutcome::Presented;
  const EGLint err = eglGetError();
  if (err == EGL_CONTEXT_LOST) return PresentOutcome::DeviceLost;
  return fail("Present 失败: " + egl_error_text(err));
}

Result<PresentOutcome> OffscreenChain::present() {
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
  if (bytes.size() != size_) return false;
  glBindBuffer(GL_UNIFORM_BUFFER, buffer_);
  // Orphan the old storage, as a discard map does.
  glBufferData(GL_UNIFORM_BUFFER, static_cast<GLsizeiptr>(size_), bytes.data(), GL_DYNAMIC_DRAW);
  return glGetError() == GL_NO_ERROR;
}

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
