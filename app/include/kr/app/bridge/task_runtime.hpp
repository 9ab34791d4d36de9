#pragma once
// The threads that run command bodies: one serial queue for the synchronous
// commands and a small task runtime (a few workers and a blocking-work pool)
// for the asynchronous ones. Jobs are plain functions; the dispatcher wraps
// them so that nothing thrown escapes a thread.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kr::app {

using Job = std::function<void()>;

// One thread, jobs in the order they were posted.
class SerialQueue {
 public:
  explicit SerialQueue(std::string thread_name);
  ~SerialQueue();  // runs what was posted, then ends the thread
  void post(Job job);

 private:
  void run();
  std::string name_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

// A fixed set of threads taking jobs from one queue in order; with
// `max_threads` above `threads`, more are started while every one is busy
// (the blocking pool: a job may wait for seconds).
class ThreadPool {
 public:
  ThreadPool(std::string thread_name, std::size_t threads, std::size_t max_threads);
  ~ThreadPool();  // runs what was posted, then ends the threads
  void post(Job job);

 private:
  void run();
  std::string name_;
  std::size_t max_threads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// Workers start tasks; the blocking pool runs their bodies.
class TaskRuntime {
 public:
  TaskRuntime(std::size_t workers, std::size_t blocking_threads);
  void spawn(Job task) { workers_.post(std::move(task)); }
  void spawn_blocking(Job body) { blocking_.post(std::move(body)); }

 private:
  // Declared first so it is destroyed last: workers may still hand it bodies.
  ThreadPool blocking_;
  ThreadPool workers_;
};

}  // namespace kr::app
