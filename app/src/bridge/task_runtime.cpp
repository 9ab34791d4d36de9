/*
 * Runs posted jobs on background threads, either on one thread in order or on a pool that grows to
 * a limit. The mutex guards the job list and is released while a job runs, so a job may post more
 * work. The run loops return only when stopping_ is set and the list is empty, so destruction runs
 * the remaining jobs before joining.
 */
#include "kr/app/bridge/task_runtime.hpp"

#include <utility>

#include "kr/core/platform/threads.hpp"

namespace kr::app {

SerialQueue::SerialQueue(std::string thread_name) : name_(std::move(thread_name)) {
  thread_ = std::thread([this] { run(); });
}

SerialQueue::~SerialQueue() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void SerialQueue::post(Job job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void SerialQueue::run() {
  kr::core::platform::set_current_thread_name(name_);
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    if (jobs_.empty()) return;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    job = nullptr;  // its captures go before the next job starts
    lock.lock();
  }
}

ThreadPool::ThreadPool(std::string thread_name, std::size_t threads, std::size_t max_threads)
    : name_(std::move(thread_name)), max_threads_(max_threads < threads ? threads : max_threads) {
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // No thread is added once stopping_ is set, so the list is stable here.
  for (std::thread& t : threads_) t.join();
}

void ThreadPool::post(Job job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    // Adds a thread when waiting jobs outnumber idle threads: with one idle and two jobs, 1 < 2
    // starts another. A notified thread counts as idle until it reacquires the mutex, but its job
    // is still listed too, so the comparison holds.
    if (idle_ < jobs_.size() && threads_.size() < max_threads_ && !stopping_) {
      threads_.emplace_back([this] { run(); });
    }
  }
  wake_.notify_one();
}

void ThreadPool::run() {
  kr::core::platform::set_current_thread_name(name_);
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    --idle_;
    if (jobs_.empty()) return;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    job = nullptr;
    lock.lock();
  }
}

TaskRuntime::TaskRuntime(std::size_t workers, std::size_t blocking_threads)
    : blocking_("kr-blocking", 1, blocking_threads), workers_("kr-task-worker", workers, workers) {}

}  // namespace kr::app
