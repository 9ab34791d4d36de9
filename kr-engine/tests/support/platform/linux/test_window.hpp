#pragma once
#include <memory>
#include <string>
#include <vector>

namespace kr::engine::test {

// A top-level window another program shows on X display `display`, on a
// connection of its own: made and mapped at the given box with the given
// class; gone with the object.
class TestWindow {
 public:
  TestWindow(const std::string& display, int x, int y, int width, int height, const std::string& class_name);
  ~TestWindow();
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;
  bool ok() const;
  unsigned long id() const;
  // Without a window manager: the root's _NET_ACTIVE_WINDOW names this
  // window, and its _NET_WM_STATE holds the given atoms (by name).
  void make_active();
  void set_state(const std::vector<std::string>& atoms);
  // Under a window manager: asks it to add one or two states (a client
  // message), as programs do to go full screen, and to make the window the
  // active one.
  void request_state(const std::string& atom, const std::string& second = {});
  void activate();
  // Unmaps the window (it stays, unseen).
  void hide();

 private:
  struct Connection;
  std::unique_ptr<Connection> c_;
};

}  // namespace kr::engine::test
