/*
 * Names threads, reports the calling thread's name, and runs a function to completion on a thread
 * with a chosen stack size. mark_main_thread stores the caller's id and current comm, and
 * current_thread_name tests against both, so it should run on the main thread before the names are
 * relied on.
 */
#include "kr/core/platform/threads.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace kr::core::platform {

namespace {
// Zero matches no thread, so before marking only the getpid() test can answer "main".
std::atomic<pid_t> g_main_tid{0};
// A thread that was never named carries the process's name (comm); this is
// how an unnamed thread is told apart from a named one.
char g_process_comm[16] = {};

pid_t current_tid() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

void copy_name(char* out, std::size_t size, const char* name) {
  if (size == 0) return;
  std::size_t n = std::strlen(name);
  if (n >= size) n = size - 1;
  std::memcpy(out, name, n);
  out[n] = '\0';
}
}  // namespace

void set_current_thread_name(std::string_view name) {
  char buf[16];
  // Linux refuses names over 15 bytes plus terminator, so a 20-byte name keeps its first 15.
  const std::size_t n = name.size() < sizeof buf - 1 ? name.size() : sizeof buf - 1;
  std::memcpy(buf, name.data(), n);
  buf[n] = '\0';
  pthread_setname_np(pthread_self(), buf);
}

void mark_main_thread() {
  g_main_tid.store(current_tid());
  pthread_getname_np(pthread_self(), g_process_comm, sizeof g_process_comm);
}

void current_thread_name(char* out, std::size_t size) {
  const pid_t tid = current_tid();
  if (tid == g_main_tid.load() || tid == ::getpid()) {
    copy_name(out, size, "main");
    return;
  }
  // Read /proc's comm with open/read (async-signal-safe): pthread_getname_np is not
  // async-signal-safe on every libc.
  char path[64] = "/proc/self/task/";
  char digits[16];
  int len = 0;
  // Digits come out lowest first: 1234 is stored as "4321", and the loop below copies it
  // backwards.
  for (pid_t v = tid; v > 0 && len < 15; v /= 10) digits[len++] = static_cast<char>('0' + v % 10);
  std::size_t p = std::strlen(path);
  while (len > 0) path[p++] = digits[--len];
  std::memcpy(path + p, "/comm", 6);
  char name[32] = {};
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    const ssize_t got = ::read(fd, name, sizeof name - 1);
    ::close(fd);
    if (got > 0) name[got] = '\0';
    // The kernel ends comm with a newline, which would defeat the comparison with g_process_comm.
    if (got > 0 && name[got - 1] == '\n') name[got - 1] = '\0';
  }
  // A failed open or read leaves name empty and also ends here.
  if (name[0] == '\0' || std::strcmp(name, g_process_comm) == 0) {
    copy_name(out, size, "unnamed");
    return;
  }
  copy_name(out, size, name);
}

Result<void> run_joined_thread(std::size_t stack_bytes, std::function<void()> body) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return fail(std::error_code(rc, std::generic_category()));
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread{};
  if (rc == 0) {
    rc = pthread_create(
        &thread, &attr,
        [](void* arg) -> void* {
          (*static_cast<std::function<void()>*>(arg))();
          return nullptr;
        },
        &body);
  }
  pthread_attr_destroy(&attr);
  if (rc != 0) return fail(std::error_code(rc, std::generic_category()));
  // The thread uses body through its address, so this frame must outlive it.
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace kr::core::platform
