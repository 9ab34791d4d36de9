#include "kr/engine/platform/engine_platform.hpp"

#include <gtest/gtest.h>
// Xlib after gtest: its None macro clashes with gtest's type list.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>

#include "kr/engine/runtime/engine_loop.hpp"
#include "kr/testing/run_program.hpp"
#include "support/platform/linux/xvfb.hpp"

namespace kr::engine {
namespace {

using namespace std::chrono_literals;

struct PlatformFixture : ::testing::Test {
  PlatformFixture() {
    drain_engine_events();
    if (x.ok()) ::setenv("DISPLAY", x.display().c_str(), 1);
    // No system bus: the session is never seen locked.
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
  }
  test::Xvfb x;
  kr::testing::TempDir dir;
};

TEST_F(PlatformFixture, OneInstanceAtATime) {
  auto first = make_engine_platform(std::filesystem::path(dir.path()) / "run" / "engine.lock", std::filesystem::path(dir.path()) / "shell");
  auto second = make_engine_platform(std::filesystem::path(dir.path()) / "run" / "engine.lock", std::filesystem::path(dir.path()) / "shell");
  ASSERT_EQ(first->acquire_single_instance(), true);
  EXPECT_EQ(second->acquire_single_instance(), false);
  first->release_single_instance();
  EXPECT_EQ(second->acquire_single_instance(), true);
}

TEST_F(PlatformFixture, TickCloseRequestAndIdleTimeArriveThroughTheConnection) {
  ASSERT_TRUE(x.ok());
  auto p = make_engine_platform(std::filesystem::path(dir.path()) / "engine.lock", std::filesystem::path(dir.path()) / "shell");
  ASSERT_TRUE(p->open_message_window());
  p->register_session_notifications();
  p->start_tick_timer();
  ASSERT_TRUE(p->create_frame_timer());
  ASSERT_TRUE(p->idle_time().has_value());

  // The frame timer ends a wait early.
  ASSERT_TRUE(p->arm_frame_timer(20ms));
  const auto start = std::chrono::steady_clock::now();
  p->wait(1000ms, true);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 900ms);
  ASSERT_TRUE(p->pump());

  // The one-second tick.
  bool ticked = false;
  for (int i = 0; i < 3 && !ticked; ++i) {
    p->wait(1500ms, false);
    ASSERT_TRUE(p->pump());
    for (EngineEvent e : drain_engine_events()) ticked = ticked || e.kind() == 4;
  }
  EXPECT_TRUE(ticked);

  // Another client asks the engine's window to close.
  Display* d = XOpenDisplay(x.display().c_str());
  ASSERT_TRUE(d);
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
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
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = hidden;
  ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  XSendEvent(d, hidden, False, NoEventMask, &ev);
  XFlush(d);
  bool closed = false;
  for (int i = 0; i < 20 && !closed; ++i) {
    p->wait(100ms, false);
    ASSERT_TRUE(p->pump());
    for (EngineEvent e : drain_engine_events()) closed = closed || e.kind() == 9;
  }
  EXPECT_TRUE(closed);
  XCloseDisplay(d);

  p->close_frame_timer();
  p->stop_tick_timer();
  p->unregister_session_notifications();
  p->close_message_window();
}

}  // namespace
}  // namespace kr::engine
