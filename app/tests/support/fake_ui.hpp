#pragma once
// A UI thread of the tests' own: window tasks that command bodies post run
// there one after the other, as the shell runs them on its event loop,
// against an application whose window "main" records the app events handed
// to its page and whose opener records the files it was asked to show.
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kr/app/bridge/task_runtime.hpp"
#include "kr/app/platform/opener.hpp"
#include "kr/app/platform/shell.hpp"

namespace kr::app::testing {

struct HeardEvent {
  std::string event;
  std::string payload;
  std::thread::id thread;  // where the window was reached
};

struct ShownFile {
  std::filesystem::path file;
  std::thread::id thread;
};

class FakeUi {
 public:
  // What the shell hands a call as its UI poster: the task runs later, on
  // the UI thread.
  std::function<void(std::function<void(Shell&)>)> poster() {
    return [this](std::function<void(Shell&)> task) { queue_.post([this, task = std::move(task)] { task(app_); }); };
  }
  // Waits until every task posted so far has run.
  void drain() {
    std::promise<void> done;
    queue_.post([&done] { done.set_value(); });
    done.get_future().wait();
  }
  std::thread::id ui_thread() {
    std::promise<std::thread::id> id;
    queue_.post([&id] { id.set_value(std::this_thread::get_id()); });
    return id.get_future().get();
  }
  // Read after drain(): the UI thread writes them.
  const std::vector<HeardEvent>& events() const { return app_.main.events; }
  const std::vector<ShownFile>& shown() const { return app_.files.shown; }
  void remove_main_window() {
    queue_.post([this] { app_.has_main = false; });
  }

 private:
  class Window final : public ShellWindow {
   public:
    std::vector<HeardEvent> events;
    std::string_view label() const override { return "main"; }
    kr::core::Result<void> set_theme(WindowTheme) override { return {}; }
    kr::core::Result<void> set_fullscreen(bool) override { return {}; }
    kr::core::Result<void> set_always_on_top(bool) override { return {}; }
    kr::core::Result<void> eval(std::string_view) override { return {}; }
    kr::core::Result<void> emit(std::string_view event, std::string_view payload_json) override {
      events.push_back({std::string(event), std::string(payload_json), std::this_thread::get_id()});
      return {};
    }
    kr::core::Result<void> unminimize() override { return {}; }
    kr::core::Result<void> show() override { return {}; }
    kr::core::Result<void> set_focus() override { return {}; }
  };
  // No file manager answers: a caller must not depend on it.
  class FileOpener final : public Opener {
   public:
    std::vector<ShownFile> shown;
    kr::core::Result<void> open_url(std::string_view) override { return kr::core::fail("not used"); }
    kr::core::Result<void> show_in_folder(const std::filesystem::path& file) override {
      shown.push_back({file, std::this_thread::get_id()});
      return kr::core::fail("no file manager");
    }
  };
  class App final : public Shell {
   public:
    Window main;
    FileOpener files;
    bool has_main = true;
    ShellWindow* window(std::string_view label) override { return has_main && label == "main" ? &main : nullptr; }
    Opener* opener() override { return &files; }
  };

  App app_;
  // Last, so it is stopped (and its tasks run) before the application goes.
  SerialQueue queue_{"kr-test-ui"};
};

}  // namespace kr::app::testing
