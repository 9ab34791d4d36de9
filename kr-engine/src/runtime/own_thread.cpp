#include "kr/engine/runtime/own_thread.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace kr::engine {

namespace {

using Task = std::move_only_function<void()>;
constexpr std::chrono::seconds idle_limit{10};

struct Idle {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<Task> handed;  // tasks an idle thread is about to take
  std::size_t waiting = 0;  // threads idle in `ready`
};

// Never destroyed: idle threads may still wait on it while the process ends.
Idle& idle() {
  static Idle* state = new Idle;
  return *state;
}

void worker(Task task) {
  Idle& s = idle();
  for (;;) {
    task();
    task = nullptr;
    std::unique_lock lock(s.mutex);
    ++s.waiting;
    const bool more = s.ready.wait_for(lock, idle_limit, [&] { return !s.handed.empty(); });
    --s.waiting;
    if (!more) return;
    task = std::move(s.handed.front());
    s.handed.pop_front();
  }
}

}  // namespace

bool run_on_own_thread(Task task) {
  Idle& s = idle();
  {
    std::lock_guard lock(s.mutex);
    if (s.waiting > s.handed.size()) {
      s.handed.push_back(std::move(task));
      s.ready.notify_one();
      return true;
    }
  }
  try {
    std::thread(worker, std::move(task)).detach();
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

}  // namespace kr::engine
