/*
 * Reports a fatal signal or a call to std::terminate through one registered handler, then lets the
 * process die. Both routes, on_signal and on_terminate, compete for g_reporting, which is never
 * cleared, so just the first of them calls report. Message and thread name live in static buffers,
 * so no memory has to be allocated for them while the process is failing.
 */
#include "kr/core/platform/fatal_errors.hpp"

#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <exception>
#include <string>
#include <typeinfo>

#include "kr/core/platform/crash_io.hpp"
#include "kr/core/platform/threads.hpp"

namespace kr::core::platform {

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

std::atomic<FatalErrorHandler> g_handler{nullptr};
std::terminate_handler g_previous_terminate = nullptr;
// Set once a report is being written, so that the abort() that follows an
// uncaught exception, or a second fault, does not write another one.
std::atomic_flag g_reporting = ATOMIC_FLAG_INIT;
char g_message[1024];
char g_thread[64];
// The handlers run on this stack, so a stack overflow can still be reported.
alignas(16) char g_alt_stack[64 * 1024];

const char* signal_text(int sig) {
  switch (sig) {
    case SIGSEGV:
      return "fatal signal SIGSEGV (segmentation fault)";
    case SIGBUS:
      return "fatal signal SIGBUS (bus error)";
    case SIGFPE:
      return "fatal signal SIGFPE (arithmetic error)";
    case SIGILL:
      return "fatal signal SIGILL (illegal instruction)";
    case SIGABRT:
      return "fatal signal SIGABRT (abort)";
    default:
      return "fatal signal";
  }
}

void copy_text(char* out, std::size_t size, const char* text) {
  // One byte is kept for the terminator, so size must be at least 1; with g_message, text past
  // 1023 bytes is cut off.
  std::size_t n = strnlen(text, size - 1);
  memcpy(out, text, n);
  out[n] = '\0';
}

void report(const char* message) {
  const FatalErrorHandler handler = g_handler.load();
  if (handler == nullptr) return;
  current_thread_name(g_thread, sizeof g_thread);
  handler(FatalError{message, nullptr, g_thread});
}

void on_signal(int sig, siginfo_t*, void*) {
  if (!g_reporting.test_and_set()) report(signal_text(sig));
  // Default action: the process ends as it would have without us.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  // The signal is blocked while its own handler runs, so this one stays pending and ends the
  // process by the default action once on_signal returns.
  raise(sig);
}

void on_terminate() {
  if (!g_reporting.test_and_set()) {
    const char* message = nullptr;
    if (std::exception_ptr current = std::current_exception()) {
      try {
        // Rethrowing is how the type of the exception is found out. Types not caught by name leave
        // message null, and the report is still made.
        std::rethrow_exception(current);
      } catch (const std::exception& e) {
        // The text is copied because the exception, which owns what() points to, may be gone by
        // the time report runs below.
        copy_text(g_message, sizeof g_message, e.what());
        message = g_message;
      } catch (const std::string& s) {
        copy_text(g_message, sizeof g_message, s.c_str());
        message = g_message;
      } catch (const char* s) {
        copy_text(g_message, sizeof g_message, s);
        message = g_message;
      } catch (...) {
      }
    } else {
      message = "std::terminate called without an active exception";
    }
    report(message);
  }
  // The earlier handler normally does not return; abort covers the case where it does or there is
  // none. The SIGABRT that follows enters on_signal, which finds g_reporting set and writes
  // nothing more.
  if (g_previous_terminate != nullptr) g_previous_terminate();
  std::abort();
}

}  // namespace

void install_fatal_error_handler(FatalErrorHandler handler) {
  crash_io::prepare();
  const bool first = g_handler.exchange(handler) == nullptr;
  // Replacing one handler with another stops here. Running the set-up again would store
  // on_terminate as its own predecessor, and it would then call itself without end.
  if (!first) return;
  stack_t stack{};
  stack.ss_sp = g_alt_stack;
  stack.ss_size = sizeof g_alt_stack;
  sigaltstack(&stack, nullptr);
  struct sigaction action {};
  action.sa_sigaction = on_signal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int sig : kFatalSignals) sigaction(sig, &action, nullptr);
  g_previous_terminate = std::set_terminate(on_terminate);
}

}  // namespace kr::core::platform
