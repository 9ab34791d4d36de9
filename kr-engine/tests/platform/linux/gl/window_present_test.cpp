// Window chains of the software rasteriser on private X servers: presented
// through a shared-memory segment where the server takes one, through the
// EGL window surface everywhere else, with the same pixels either way.
#include <gtest/gtest.h>
// Xlib after gtest: its None macro clashes with gtest's type list.
#include <X11/Xlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kr/core/platform/waker.hpp"
#include "kr/engine/image/image_surface.hpp"
#include "kr/engine/render/video_frame.hpp"
#include "kr/testing/wait.hpp"
#include "kr/testing/xvfb.hpp"
#include "platform/linux/gl/gl_device.hpp"
#include "platform/linux/gl/shm_chain.hpp"
#include "platform/linux/x11/x11_display.hpp"
#include "render/embedded_shaders.hpp"
#include "support/platform/linux/screenshot.hpp"

namespace kr::engine::platform {
namespace {

using namespace std::chrono_literals;

// The modes of this process's shared-memory segments (/proc/sysvipc/shm).
std::vector<unsigned> own_segments() {
  std::ifstream table("/proc/sysvipc/shm");
  std::vector<unsigned> modes;
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    long key = 0, id = 0, size = 0, creator = 0;
    std::string mode;
    fields >> key >> id >> mode >> size >> creator;
    if (creator == ::getpid()) modes.push_back(static_cast<unsigned>(std::stoul(mode, nullptr, 8)));
  }
  return modes;
}
constexpr unsigned kMarkedForRemoval = 01000;  // SHM_DEST

// The render device on a connection of its own to `display`, and windows
// on it at the top left of its screen.
class Screen {
 public:
  explicit Screen(const std::string& display, std::shared_ptr<kr::core::platform::Waker> frame_drawn = nullptr)
      : name_(display) {
    ::setenv("DISPLAY", display.c_str(), 1);
    connection_ = linux_x11::DisplayConnection::open();
    if (!connection_) return;
    auto made = linux_gl::create_render_device_on(connection_.get(), std::move(frame_drawn));
    if (made) device_ = std::move(*made);
  }
  ~Screen() {
    chains_.clear();
    device_.reset();
    if (!connection_) return;
    for (const Window w : windows_) XDestroyWindow(dpy(), w);
    XSync(dpy(), False);
  }
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  bool ok() const { return device_ != nullptr; }
  Display* dpy() const { return connection_->get(); }
  RenderDevice& device() { return *device_; }
  const std::string& name() const { return name_; }

  // A mapped window with its chain.
  SwapChain* window(int x, int y, std::uint32_t w, std::uint32_t h) {
    const Window win = XCreateSimpleWindow(dpy(), DefaultRootWindow(dpy()), x, y, w, h, 0, 0, 0);
    windows_.push_back(win);
    XMapWindow(dpy(), win);
    XSync(dpy(), False);
    auto chain = device_->create_swap_chain(WindowSurfaceRequest{static_cast<std::uint64_t>(win), w, h, false});
    EXPECT_TRUE(chain) << chain.error().message;
    if (!chain) return nullptr;
    chains_.push_back(std::move(*chain));
    return chains_.back().get();
  }
  Window last_window() const { return windows_.back(); }
  void drop_chains() { chains_.clear(); }

  // Submits what was drawn, presents it once drawn, and waits until the
  // server has shown it.
  void show(SwapChain& chain) {
    chain.submit();
    EXPECT_TRUE(kr::testing::wait_until([&] { return chain.frame_drawn(); }, 30s));
    const auto presented = chain.present();
    ASSERT_TRUE(presented) << presented.error().message;
    EXPECT_EQ(*presented, PresentOutcome::Presented);
    XSync(dpy(), False);
  }

 private:
  std::string name_;
  std::unique_ptr<linux_x11::DisplayConnection> connection_;
  std::unique_ptr<RenderDevice> device_;
  std::vector<Window> windows_;
  std::vector<std::unique_ptr<SwapChain>> chains_;
};

bool shared_memory(const SwapChain* chain) { return dynamic_cast<const linux_gl::ShmWindowChain*>(chain) != nullptr; }

std::vector<std::uint8_t> pattern(std::uint32_t w, std::uint32_t h, int seed) {
  std::vector<std::uint8_t> bgra(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* px = &bgra[(std::size_t{y} * w + x) * 4];
      px[0] = static_cast<std::uint8_t>(x * 5 + seed);
      px[1] = static_cast<std::uint8_t>(y * 7);
      px[2] = static_cast<std::uint8_t>((x * 3 + y * 11 + seed) % 256);
      px[3] = 255;
    }
  }
  return bgra;
}

std::uint32_t rgb_of(const std::vector<std::uint8_t>& bgra, std::uint32_t w, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* px = &bgra[(std::size_t{y} * w + x) * 4];
  return (std::uint32_t{px[2]} << 16) | (std::uint32_t{px[1]} << 8) | px[0];
}

int worst_difference(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
  if (a.size() != b.size() || a.empty()) return 256;
  int worst = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    for (int shift : {0, 8, 16}) {
      worst =
          std::max(worst, std::abs(static_cast<int>((a[i] >> shift) & 255) - static_cast<int>((b[i] >> shift) & 255)));
    }
  }
  return worst;
}

constexpr std::uint32_t kW = 96, kH = 54;

// What a shader, a picture with a half-transparent shader over it, and a
// video frame (letterboxed, one to one) put on a window of `screen`.
struct Shown {
  bool shared_memory = false;
  std::vector<std::uint32_t> shader, image, video;
};

Shown show_each_kind(Screen& screen) {
  Shown shown;
  RenderDevice& device = screen.device();
  SwapChain* chain = screen.window(0, 0, kW, kH);
  if (chain == nullptr) return shown;
  shown.shared_memory = shared_memory(chain);
  const auto grab = [&] { return test::screenshot(screen.name(), 0, 0, kW, kH).pixels; };
  const auto pass = [&](const char* ps, BlendMode blend) {
    auto made = create_shader_pass(device, embedded_shader("fullscreen_vs"), ps, blend, 16);
    EXPECT_TRUE(made) << made.error().message;
    return made ? std::move(*made) : ShaderPass{};
  };

  const ShaderPass stripes = pass(
      "float4 main(float4 pos : SV_Position, float2 uv : TEXCOORD0) : SV_Target {"
      " return float4(uv.x, uv.y, frac(uv.x * 7 + uv.y * 3), 1); }",
      BlendMode::Opaque);
  device.draw(*chain, DrawCall{stripes.pipeline.get(), nullptr, nullptr, 3});
  screen.show(*chain);
  shown.shader = grab();

  auto image_pass = create_image_pass(device);
  auto picture = device.create_texture(kW, kH);
  EXPECT_TRUE(image_pass && picture);
  if (!image_pass || !picture) return shown;
  (*picture)->upload_bgra(pattern(kW, kH, 0));
  const ImageCB cb{};
  image_pass->constants->write_discard(std::as_bytes(std::span(&cb, 1)));
  device.draw(*chain, DrawCall{image_pass->pipeline.get(), image_pass->constants.get(), picture->get(), 3});
  const ShaderPass veil = pass(
      "float4 main(float4 pos : SV_Position, float2 uv : TEXCOORD0) : SV_Target {"
      " return float4(1, 0.5, 0, uv.y); }",
      BlendMode::AlphaOver);
  device.draw(*chain, DrawCall{veil.pipeline.get(), nullptr, nullptr, 3});
  screen.show(*chain);
  shown.image = grab();

  constexpr std::uint32_t fw = 64, fh = 36;
  auto video = create_video_pipeline(device);
  auto frame = device.create_frame_texture(fw, fh);
  EXPECT_TRUE(video && frame);
  if (!video || !frame) return shown;
  (*frame)->upload_bgra(pattern(fw, fh, 40));
  transfer_frame(device, *video, **frame, *chain, kr::core::Placement{0, 0, 1, 1, 16, 9, fw, fh});
  screen.show(*chain);
  shown.video = grab();
  return shown;
}

TEST(WindowPresent, AShaderAPictureAndAVideoFrameShowTheSamePixelsWithEitherPresent) {
  kr::testing::Xvfb with_shm("640x360x24");
  kr::testing::Xvfb without_shm("640x360x24", {"-extension", "MIT-SHM"});
  ASSERT_TRUE(with_shm.ok()) << with_shm.err();
  ASSERT_TRUE(without_shm.ok()) << without_shm.err();
  Shown a, b;
  {
    Screen screen(with_shm.display());
    ASSERT_TRUE(screen.ok());
    a = show_each_kind(screen);
  }
  {
    Screen screen(without_shm.display());
    ASSERT_TRUE(screen.ok());
    b = show_each_kind(screen);
  }
  EXPECT_TRUE(a.shared_memory) << "a local server with MIT-SHM takes the shared-memory present";
  EXPECT_FALSE(b.shared_memory);
  EXPECT_LE(worst_difference(a.shader, b.shader), 1);
  EXPECT_LE(worst_difference(a.image, b.image), 1);
  EXPECT_LE(worst_difference(a.video, b.video), 1);

  // Both the right way up and in the right colours: the picture's top row
  // at the top (under a veil that is clear there), the frame one to one
  // inside its black border, the shader's gradient.
  for (const Shown* s : {&a, &b}) {
    SCOPED_TRACE(s->shared_memory ? "shared memory" : "window surface");
    ASSERT_EQ(s->image.size(), std::size_t{kW} * kH);
    ASSERT_EQ(s->video.size(), std::size_t{kW} * kH);
    ASSERT_EQ(s->shader.size(), std::size_t{kW} * kH);
    const auto picture = pattern(kW, kH, 0), frame = pattern(64, 36, 40);
    EXPECT_LE(worst_difference({s->image[5]}, {rgb_of(picture, kW, 5, 0)}), 3);
    EXPECT_EQ(s->video[0], 0u);
    EXPECT_EQ(s->video[(kH - 1) * kW + kW - 1], 0u);
    EXPECT_EQ(s->video[9 * kW + 16], rgb_of(frame, 64, 0, 0));
    EXPECT_EQ(s->video[(9 + 35) * kW + 16 + 63], rgb_of(frame, 64, 63, 35));
    EXPECT_LT(s->shader[0] >> 16, 8u) << "red = u is 0 at the left";
    EXPECT_GT(s->shader[(kH - 1) * kW + kW - 1] >> 16, 245u);
    EXPECT_GT((s->shader[(kH - 1) * kW] >> 8) & 255, 240u) << "green = v is 1 at the bottom";
  }
}

// The chain takes the window's size at each present: the next frame fills
// a grown or shrunk window.
TEST(WindowPresent, TheSharedMemoryChainFollowsTheWindowsSize) {
  kr::testing::Xvfb x("640x360x24");
  ASSERT_TRUE(x.ok()) << x.err();
  Screen screen(x.display());
  ASSERT_TRUE(screen.ok());
  SwapChain* chain = screen.window(0, 0, kW, kH);
  ASSERT_TRUE(shared_memory(chain));
  struct Step {
    std::uint32_t w, h;
    float r, g, b;
    std::uint32_t rgb;
  };
  for (const Step& step : {Step{200, 120, 0, 1, 0, 0x00FF00}, Step{40, 30, 0, 0, 1, 0x0000FF}}) {
    XResizeWindow(screen.dpy(), screen.last_window(), step.w, step.h);
    XSync(screen.dpy(), False);
    screen.device().clear(*chain, 1, 0, 0, 1);
    screen.show(*chain);  // drawn at the old size; the chain learns the new one
    EXPECT_EQ(chain->width(), step.w);
    EXPECT_EQ(chain->height(), step.h);
    screen.device().clear(*chain, step.r, step.g, step.b, 1);
    screen.show(*chain);
    const auto shot = test::screenshot(x.display(), 0, 0, static_cast<int>(step.w), static_cast<int>(step.h));
    ASSERT_EQ(shot.pixels.size(), std::size_t{step.w} * step.h);
    EXPECT_TRUE(std::all_of(shot.pixels.begin(), shot.pixels.end(), [&](std::uint32_t p) { return p == step.rgb; }))
        << step.w << "x" << step.h;
  }
}

// The engine sleeps while a frame is drawn and is woken when it is done,
// whichever present the window has.
TEST(WindowPresent, ASharedMemoryChainWakesTheEngineWhenItsFrameIsDrawn) {
  kr::testing::Xvfb x("640x360x24");
  ASSERT_TRUE(x.ok()) << x.err();
  auto waker = kr::core::platform::make_waker();
  ASSERT_TRUE(waker);
  Screen screen(x.display(), *waker);
  ASSERT_TRUE(screen.ok());
  SwapChain* chain = screen.window(0, 0, 640, 360);
  ASSERT_TRUE(shared_memory(chain));
  EXPECT_TRUE(chain->tells_frame_drawn());
  for (int frame = 0; frame < 3; ++frame) {
    screen.device().clear(*chain, 0, 0, frame / 2.0f, 1);
    chain->submit();
    EXPECT_TRUE((*waker)->wait(30s)) << frame;
    EXPECT_TRUE(chain->frame_drawn()) << frame;
    ASSERT_TRUE(chain->present());
  }
  EXPECT_FALSE((*waker)->consume()) << "one word per frame";
}

// Each window has its own segment, reused frame after frame; every segment
// is marked for removal while in use and gone with its chain.
TEST(WindowPresent, ManyChainsEachShowTheirOwnFramesAndLeaveNoSegmentBehind) {
  kr::testing::Xvfb x("640x360x24");
  ASSERT_TRUE(x.ok()) << x.err();
  const auto before = own_segments().size();
  {
    Screen screen(x.display());
    ASSERT_TRUE(screen.ok());
    constexpr int count = 6;
    std::vector<SwapChain*> chains;
    for (int i = 0; i < count; ++i) chains.push_back(screen.window(i * 100, 0, 90, 60));
    ASSERT_TRUE(std::all_of(chains.begin(), chains.end(), shared_memory));
    const auto segments = own_segments();
    EXPECT_EQ(segments.size(), before + count);
    EXPECT_TRUE(std::all_of(segments.begin(), segments.end(), [](unsigned m) { return m & kMarkedForRemoval; }))
        << "a segment in use is already marked for removal, so a crash leaves none";
    for (int frame = 0; frame < 3; ++frame) {
      for (int i = 0; i < count; ++i) {
        screen.device().clear(*chains[i], static_cast<float>(i) / count, frame / 2.0f, 1, 1);
        screen.show(*chains[i]);
      }
      for (int i = 0; i < count; ++i) {
        const auto shot = test::screenshot(x.display(), i * 100, 0, 90, 60);
        const auto want = screen.device().read_bgra(*chains[i]);
        ASSERT_EQ(want.size(), std::size_t{90} * 60 * 4);
        EXPECT_EQ(shot.pixels.front(), rgb_of(want, 90, 0, 0)) << "window " << i << ", frame " << frame;
        EXPECT_EQ(shot.pixels.back(), rgb_of(want, 90, 89, 59)) << "window " << i << ", frame " << frame;
      }
    }
    screen.drop_chains();
    XSync(screen.dpy(), False);  // the server's detach
    EXPECT_EQ(own_segments().size(), before);
  }
}

// Where the server cannot take a segment of this process the window gets
// the EGL window surface, which shows the same; nothing is left behind.
TEST(WindowPresent, ServersThatCannotShareMemoryGetTheWindowSurface) {
  struct Case {
    const char* what;
    std::vector<std::string> server_args, launcher;
    bool over_tcp;
  };
  const Case cases[] = {
      {"no MIT-SHM", {"-extension", "MIT-SHM"}, {}, false},
      {"the server in another IPC namespace: the attach fails", {}, {"unshare", "--ipc"}, false},
      {"a display reached over TCP", {"-listen", "tcp"}, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kr::testing::Xvfb x("640x360x24", c.server_args, c.launcher);
    ASSERT_TRUE(x.ok()) << x.err();
    const auto before = own_segments().size();
    Screen screen(c.over_tcp ? "127.0.0.1" + x.display() : x.display());
    ASSERT_TRUE(screen.ok());
    SwapChain* chain = screen.window(0, 0, kW, kH);
    ASSERT_NE(chain, nullptr);
    EXPECT_FALSE(shared_memory(chain));
    EXPECT_EQ(own_segments().size(), before);
    screen.device().clear(*chain, 1, 0.5f, 0, 1);
    screen.show(*chain);
    const auto shot = test::screenshot(x.display(), 0, 0, kW, kH);
    ASSERT_EQ(shot.pixels.size(), std::size_t{kW} * kH);
    EXPECT_LE(worst_difference({shot.pixels.front(), shot.pixels.back()}, {0xFF8000, 0xFF8000}), 1);
  }
}

}  // namespace
}  // namespace kr::engine::platform
