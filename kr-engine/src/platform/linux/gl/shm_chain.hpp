#pragma once
// The software rasteriser's present through X shared memory. Mesa's EGL
// window surface for llvmpipe writes every frame into the X socket
// (PutImage, no MIT-SHM), and the engine thread waits while the server reads
// it. On a local server with MIT-SHM a window's chain instead draws into a
// framebuffer of its own, reads it into a segment the server has attached,
// and sends only a ShmPutImage request. Everything else keeps the EGL window
// surface.
#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <cstdint>
#include <memory>

#include "platform/linux/gl/gl_objects.hpp"

namespace kr::engine::platform::linux_gl {

// One shared-memory segment attached on the server, with the XImage over
// it. The segment is marked for removal as soon as the server holds it, so
// it goes with the last of the two attachments, also when a process dies.
class ShmSegment {
 public:
  // None when the segment cannot be made or the server does not attach it
  // (a server in another IPC namespace or on another machine).
  static std::unique_ptr<ShmSegment> attach(Display* display, Visual* visual, int depth, std::uint32_t width,
                                            std::uint32_t height);
  ~ShmSegment();
  ShmSegment(const ShmSegment&) = delete;
  ShmSegment& operator=(const ShmSegment&) = delete;

  XImage* image() const { return image_; }
  XShmSegmentInfo* info() { return &info_; }
  std::uint8_t* pixels() const { return reinterpret_cast<std::uint8_t*>(image_->data); }
  std::uint32_t row_bytes() const { return static_cast<std::uint32_t>(image_->bytes_per_line); }

 private:
  explicit ShmSegment(Display* display) : display_(display) {}
  Display* display_;
  XImage* image_ = nullptr;
  XShmSegmentInfo info_{};
  bool attached_ = false;
};

// A window's swap chain presented through a shared-memory segment. Draws go
// into a BGRA texture with its top row first, which is the order of the
// window's pixels, so the present is one read into the segment.
class ShmWindowChain final : public SwapChain {
 public:
  // None when the display is remote or lacks MIT-SHM, the window's pixels
  // are not 24-bit BGRA, the context cannot read BGRA, or the segment is not
  // attached: the caller then makes an EGL window surface.
  static std::unique_ptr<ShmWindowChain> create(Display* display, Window window, std::uint32_t width,
                                                std::uint32_t height, std::shared_ptr<FrameDoneWatch> watch);
  ~ShmWindowChain() override;
  ShmWindowChain(const ShmWindowChain&) = delete;
  ShmWindowChain& operator=(const ShmWindowChain&) = delete;

  std::uint32_t width() const override { return target_->width(); }
  std::uint32_t height() const override { return target_->height(); }
  bool hdr() const override { return false; }
  void submit() override { fence_.insert(); }
  bool frame_drawn() override { return fence_.signalled(); }
  bool tells_frame_drawn() const override { return fence_.watched(); }
  kr::core::Result<PresentOutcome> present() override;
  GlTexture& target() { return *target_; }

 private:
  ShmWindowChain(Display* display, Window window, Visual* visual, int depth, GC gc,
                 std::shared_ptr<FrameDoneWatch> watch)
      : display_(display), window_(window), visual_(visual), depth_(depth), gc_(gc), fence_(std::move(watch)) {}
  // A texture and a segment of this size; false keeps the old ones.
  bool resize(std::uint32_t width, std::uint32_t height);

  Display* display_;
  Window window_;
  Visual* visual_;
  int depth_;
  GC gc_;
  std::unique_ptr<GlTexture> target_;
  std::unique_ptr<ShmSegment> segment_;
  SubmitFence fence_;
};

}  // namespace kr::engine::platform::linux_gl
