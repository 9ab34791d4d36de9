#include "platform/linux/gl/shm_chain.hpp"

#include <X11/Xutil.h>
#include <fmt/format.h>

#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstddef>

#include "platform/linux/x11/x11_desktop.hpp"

namespace kr::engine::platform::linux_gl {

namespace {

using kr::core::fail;
using kr::core::Result;

// A server reached over TCP may be another machine, where a segment id of
// ours names nothing or someone else's segment: only a local socket counts.
bool local_connection(Display* display) {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  return ::getsockname(ConnectionNumber(display), reinterpret_cast<sockaddr*>(&address), &size) == 0 &&
         address.ss_family == AF_UNIX;
}

// The window's pixels as 32-bit words 0x00RRGGBB in little-endian order are
// the bytes of a BGRA texture.
bool bgra_window(Display* display, const XWindowAttributes& attrs) {
  const Visual* v = attrs.visual;
  return attrs.depth == 24 && v != nullptr && v->c_class == TrueColor && v->red_mask == 0xFF0000 &&
         v->green_mask == 0xFF00 && v->blue_mask == 0xFF && ImageByteOrder(display) == LSBFirst;
}

}  // namespace

std::unique_ptr<ShmSegment> ShmSegment::attach(Display* display, Visual* visual, int depth, std::uint32_t width,
                                               std::uint32_t height) {
  std::unique_ptr<ShmSegment> s(new ShmSegment(display));
  s->image_ =
      XShmCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &s->info_, width, height);
  if (s->image_ == nullptr || s->image_->bits_per_pixel != 32) return nullptr;
  const std::size_t bytes = static_cast<std::size_t>(s->image_->bytes_per_line) * height;
  s->info_.shmid = ::shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (s->info_.shmid < 0) return nullptr;
  void* address = ::shmat(s->info_.shmid, nullptr, 0);
  if (address != reinterpret_cast<void*>(-1)) {
    s->info_.shmaddr = s->image_->data = static_cast<char*>(address);
    s->info_.readOnly = True;
    const unsigned long mark = linux_x11::x_request_mark(display);
    s->attached_ = XShmAttach(display, &s->info_) != 0 && linux_x11::x_error_since(display, mark, true) == 0;
  }
  // Attached or not, the id goes now: the memory stays while the server or
  // this process holds it, and nothing is left behind by a crash.
  ::shmctl(s->info_.shmid, IPC_RMID, nullptr);
  if (!s->attached_) return nullptr;
  return s;
}

ShmSegment::~ShmSegment() {
  // The server handles requests in order: a put sent before the detach
  // still reads the segment through its own attachment.
  if (attached_) XShmDetach(display_, &info_);
  if (info_.shmaddr != nullptr) ::shmdt(info_.shmaddr);
  if (image_ != nullptr) {
    image_->data = nullptr;  // the segment is not Xlib's to free
    XDestroyImage(image_);
  }
}

std::unique_ptr<ShmWindowChain> ShmWindowChain::create(Display* display, Window window, std::uint32_t width,
                                                       std::uint32_t height, std::shared_ptr<FrameDoneWatch> watch) {
  if (!local_connection(display)) return nullptr;
  // Asked by name first: XShm's own query complains on stderr when missing.
  int opcode = 0, event = 0, error = 0;
  if (XQueryExtension(display, "MIT-SHM", &opcode, &event, &error) == 0 || XShmQueryExtension(display) == 0) {
    return nullptr;
  }
  if (!has_gl_extension("GL_EXT_texture_format_BGRA8888") || !has_gl_extension("GL_EXT_read_format_bgra")) {
    return nullptr;
  }
  // A refused attach is an X error: recorded, not the end of the process.
  linux_x11::install_x_error_handler();
  XWindowAttributes attrs{};
  const unsigned long mark = linux_x11::x_request_mark(display);
  if (XGetWindowAttributes(display, window, &attrs) == 0 || linux_x11::x_error_since(display, mark, false) != 0 ||
      !bgra_window(display, attrs)) {
    return nullptr;
  }
  std::unique_ptr<ShmWindowChain> chain(new ShmWindowChain(display, window, attrs.visual, attrs.depth,
                                                           XCreateGC(display, window, 0, nullptr), std::move(watch)));
  if (!chain->resize(std::max(width, 1u), std::max(height, 1u))) return nullptr;
  return chain;
}

ShmWindowChain::~ShmWindowChain() {
  if (target_) target_->make_current();
  target_.reset();
  segment_.reset();
  XFreeGC(display_, gc_);
  XFlush(display_);
}

bool ShmWindowChain::resize(std::uint32_t width, std::uint32_t height) {
  auto segment = ShmSegment::attach(display_, visual_, depth_, width, height);
  if (!segment) return false;
  auto target = std::make_unique<GlTexture>(width, height, GlTexture::Layout::Bgra);
  glBindFramebuffer(GL_FRAMEBUFFER, target->framebuffer());
  const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  if (glGetError() != GL_NO_ERROR || !complete) return false;
  target_ = std::move(target);
  segment_ = std::move(segment);
  return true;
}

Result<PresentOutcome> ShmWindowChain::present() {
  target_->make_current();
  fence_.reset();
  // The reply comes after the server has handled every earlier request, the
  // last put included: the segment is free to be written again. The window's
  // size comes with it, as it does for an EGL window surface.
  Window root = 0;
  int x = 0, y = 0;
  unsigned w = 0, h = 0, border = 0, depth = 0;
  if (XGetGeometry(display_, window_, &root, &x, &y, &w, &h, &border, &depth) == 0) {
    return fail("Present 失败: the window is gone");
  }
  const auto width = static_cast<GLsizei>(target_->width()), height = static_cast<GLsizei>(target_->height());
  glBindFramebuffer(GL_FRAMEBUFFER, target_->framebuffer());
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glPixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(segment_->row_bytes() / 4));
  glReadPixels(0, 0, width, height, kGlBgra, GL_UNSIGNED_BYTE, segment_->pixels());
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  if (const GLenum err = glGetError(); err != GL_NO_ERROR) {
    return fail(fmt::format("Present 失败: glReadPixels GL error 0x{:04X}", err));
  }
  XShmPutImage(display_, window_, gc_, segment_->image(), 0, 0, 0, 0, static_cast<unsigned>(width),
               static_cast<unsigned>(height), False);
  XFlush(display_);
  // The next frame is drawn at the window's new size (a failed resize keeps
  // the old one, shown in the window's corner).
  if (w > 0 && h > 0 && (w != target_->width() || h != target_->height())) resize(w, h);
  return PresentOutcome::Presented;
}

}  // namespace kr::engine::platform::linux_gl
