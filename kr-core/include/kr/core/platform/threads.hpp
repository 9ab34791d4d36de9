#pragma once
#include <cstddef>
#include <functional>
#include <string_view>

#include "kr/core/model/error.hpp"

namespace kr::core::platform {

// Names the calling thread (shown in crash reports and debuggers). Names are
// cut to what the platform keeps (15 bytes here).
void set_current_thread_name(std::string_view name);

// Marks the calling thread as the process's main thread; call once, first
// thing in main. Crash reports name it "main".
void mark_main_thread();

// Writes the calling thread's name into `out` (NUL-terminated, at most
// `size` bytes including the NUL): "main" for the main thread, "unnamed" for a
// thread that was never named. Safe inside a signal handler.
void current_thread_name(char* out, std::size_t size);

// Runs `body` on a new thread with a stack of `stack_bytes` and waits for it
// to end. Fails only when the thread cannot be created.
Result<void> run_joined_thread(std::size_t stack_bytes, std::function<void()> body);

}  // namespace kr::core::platform
