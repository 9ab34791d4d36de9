/*
 * Drives the engine's platform object against a private X server, with a second Xlib connection
 * playing the part of other programs. Opening the message window comes first, as the pointer and
 * on-screen swap chains depend on it. Timers and window messages are then taken in turns: wait
 * blocks until something happens or time runs out, and pump hands over the collected events. What
 * was started is released through stop on the returned handles.
 */
#include "kr/engine/platform/engine_platform.hpp"

#include <gtest/gtest.h>
// Xlib after gtest: its None macro clashes with gtest's type list.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>

#include "kr/engine/runtime/engine_loop.hpp"
#include "kr/testing/run_program.hpp"
#include "kr/testing/xvfb.hpp"

namespace kr::engine {
namespace {

using namespace std::chrono_literals;

// The server member is constructed before the constructor body runs, so its display name is in the
// environment before a test creates a platform.
struct PlatformFixture : ::testing::Test {
  PlatformFixture() {
    if (x.ok()) ::setenv("DISPLAY", x.display().c_str(), 1);
    // No system bus: the session is never seen locked.
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
  }
  kr::testing::Xvfb x;
  kr::testing::TempDir dir;
};

TEST_F(PlatformFixture, OneInstanceAtATime) {
  // Both platforms name the same lock file, which is what makes them rivals. Nothing in the test
  // creates the "run" folder beforehand.
  auto first = make_engine_platform(std::filesystem::path(dir.path()) / "run" / "engine.lock",
                                    std::filesystem::path(dir.path()) / "shell");
  auto second = make_engine_platform(std::filesystem::path(dir.path()) / "run" / "engine.lock",
                                     std::filesystem::path(dir.path()) / "shell");
  auto held = first->acquire_single_instance();
  ASSERT_TRUE(held && *held);
  auto refused = second->acquire_single_instance();
  ASSERT_TRUE(refused);
  // Being second is not an error: the call succeeds and returns an empty value, unlike a failed
  // call.
  EXPECT_FALSE(refused->has_value());
  (*held)->stop();
  auto taken = second->acquire_single_instance();
  EXPECT_TRUE(taken && *taken);
}

TEST_F(PlatformFixture, TickCloseRequestAndIdleTimeArriveThroughTheConnection) {
  ASSERT_TRUE(x.ok());
  auto p = make_engine_platform(std::filesystem::path(dir.path()) / "engine.lock",
                                std::filesystem::path(dir.path()) / "shell");
  auto window = p->open_message_window();
  ASSERT_TRUE(window);
  ScopedStop session = p->register_session_notifications();
  ScopedStop tick = p->start_tick_timer();
  EXPECT_TRUE(tick);
  auto frame = p->create_frame_timer();
  ASSERT_TRUE(frame);
  ASSERT_TRUE(p->idle_time().has_value());

  // The frame timer ends a wait early.
  ASSERT_TRUE(p->arm_frame_timer(20ms));
  const auto start = std::chrono::steady_clock::now();
  // The limit is 1000 ms, so returning in under 900 ms shows that the 20 ms timer woke the wait.
  p->wait(1000ms, true);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 900ms);
  ASSERT_FALSE(p->pump().quit);

  // The one-second tick.
  bool ticked = false;
  // A wait can return for something other than the tick, so up to three turns are allowed.
  for (int i = 0; i < 3 && !ticked; ++i) {
    p->wait(1500ms, false);
    const PumpResult turn = p->pump();
    ASSERT_FALSE(turn.quit);
    for (const EngineEvent& e : turn.events) ticked = ticked || e.kind == EngineEventKind::Tick;
  }
  EXPECT_TRUE(ticked);

  // Another client asks the engine's window to close.
  Display* d = XOpenDisplay(x.display().c_str());
  ASSERT_TRUE(d);
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  // The engine's window is looked for among the root's direct children by its class name, as its
  // id is not known here.
  XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count);
  Window hidden = 0;
  for (unsigned i = 0; i < count; ++i) {
    XClassHint hint{};
    if (XGetClassHint(d, children[i], &hint)) {
      if (std::string(hint.res_class) == "KorvendalHiddenWindow") hidden = children[i];
      XFree(hint.res_name);
      XFree(hint.res_class);
    }
  }
  if (children) XFree(children);
  ASSERT_NE(hidden, 0u);
  // This is the standard close request: a WM_PROTOCOLS message whose first long is
  // WM_DELETE_WINDOW. With an empty event mask, the server delivers it to the client that created
  // the window.
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = hidden;
  ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  XSendEvent(d, hidden, False, NoEventMask, &ev);
  // Xlib buffers requests, and without the flush the message could stay on this side while the
  // loop below waits.
  XFlush(d);
  bool closed = false;
  for (int i = 0; i < 20 && !closed; ++i) {
    p->wait(100ms, false);
    const PumpResult turn = p->pump();
    // A close request must arrive as an event and leave the quit flag unset.
    ASSERT_FALSE(turn.quit);
    for (const EngineEvent& e : turn.events) closed = closed || e.kind == EngineEventKind::Close;
  }
  EXPECT_TRUE(closed);
  XCloseDisplay(d);

  frame->stop();
  tick.stop();
  session.stop();
  window->stop();
}

// The pointer and the device for the surface windows come through the
// platform's connection, so neither works before the window opens; the
// device without a connection draws offscreen only.
TEST_F(PlatformFixture, CursorAndWindowChainsGoThroughThePlatformsConnection) {
  ASSERT_TRUE(x.ok());
  auto p = make_engine_platform(std::filesystem::path(dir.path()) / "engine.lock",
                                std::filesystem::path(dir.path()) / "shell");
  EXPECT_EQ(p->cursor_position(), std::nullopt);
  auto window = p->open_message_window();
  ASSERT_TRUE(window);

  Display* d = XOpenDisplay(x.display().c_str());
  ASSERT_TRUE(d);
  XWarpPointer(d, 0, DefaultRootWindow(d), 0, 0, 0, 0, 123, 45);
  // Waits until the server has handled the warp; otherwise the platform's own connection could
  // still read the old position.
  XSync(d, False);
  EXPECT_EQ(p->cursor_position(), (ScreenPoint{123, 45}));

  const Window target = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 64, 32, 0, 0, 0);
  XMapWindow(d, target);
  // The window must exist on the server before another connection uses its id.
  XSync(d, False);
  const platform::WindowSurfaceRequest request{static_cast<std::uint64_t>(target), 64, 32, false};
  {
    // The inner scope ends the chain and device before the test closes the target's display and
    // stops the message window.
    auto device = p->create_render_device();
    ASSERT_TRUE(device) << device.error().message;
    auto chain = (*device)->create_swap_chain(request);
    ASSERT_TRUE(chain) << chain.error().message;
    (*device)->clear(**chain, 1, 0, 0, 1);
    EXPECT_EQ((*chain)->present(), platform::PresentOutcome::Presented);
  }
  auto offscreen_only = platform::create_render_device();
  ASSERT_TRUE(offscreen_only);
  // The request is the same one that succeeded above, so the missing connection is the only
  // difference.
  auto refused = (*offscreen_only)->create_swap_chain(request);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "CreateSwapChainForHwnd 失败: no display");
  XCloseDisplay(d);
  window->stop();
}

}  // namespace
}  // namespace kr::engine
