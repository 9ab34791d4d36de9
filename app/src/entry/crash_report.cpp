/*
 * Writes a text report into the crashes folder when the process hits a fatal error or when a
 * caught failure is handed in. Installing the hook keeps the role and the folder paths in static
 * buffers, and the fatal error handler later builds its report from them. All reports use the same
 * buffers, so two must not be built at the same time.
 */
#include "kr/app/entry/crash_report.hpp"

#include <filesystem>
#include <mutex>
#include <string>

#include "kr/core/model/path_text.hpp"
#include "kr/core/model/version.hpp"
#include "kr/core/store/crash_files.hpp"
#include "kr/core/store/data_dirs.hpp"

namespace kr::app {

namespace {

namespace io = kr::core::platform::crash_io;
using kr::core::FixedText;

CrashHook g_hook{nullptr};
// Folder paths are worked out when the hook is installed: after a fault
// nothing may allocate.
constexpr std::size_t kPathSize = 4096;
constexpr const char* kDataSubfolders[] = {"thumbs", "packages", "variants", "logs", "crashes"};
char g_data_dir[kPathSize];
char g_crashes_dir[kPathSize];
char g_report[16 * 1024];
char g_path[kPathSize + 128];
char g_sub[kPathSize + 16];

void copy_path(char* out, const std::filesystem::path& path) {
  FixedText text(out, kPathSize);
  text.append(kr::core::utf8_from_path(path));
}

// The data folder comes first, then its subfolders. g_sub has 16 bytes more than the data path,
// enough for the slash and the longest name, which has 8 letters.
void ensure_data_dirs_safely() {
  io::make_folders(g_data_dir);
  for (const char* sub : kDataSubfolders) {
    FixedText path(g_sub, sizeof g_sub);
    path.append(g_data_dir).append("/").append(sub);
    io::make_folders(path.c_str());
  }
}

void on_fatal_error(const kr::core::platform::FatalError& failure) { write_crash_report(g_hook, failure); }

void set_paths() {
  copy_path(g_data_dir, kr::core::data_dir());
  copy_path(g_crashes_dir, kr::core::crashes_dir());
}

}  // namespace

// Role and paths are set before the handler is registered, because the handler reads them.
void install_crash_hook(const char* role) {
  g_hook.role = role;
  set_paths();
  kr::core::platform::install_fatal_error_handler(on_fatal_error);
}

void write_crash_report(const CrashHook& hook, const kr::core::platform::FatalError& failure) {
  ensure_data_dirs_safely();
  const io::UtcTime stamp_time = io::now_utc();
  FixedText path(g_path, sizeof g_path);
  // A negative value means that no file could be made: the text is still built, but nothing is
  // written.
  const int file = kr::core::create_crash_report_file(g_crashes_dir, hook.role, stamp_time, path);

  FixedText text(g_report, sizeof g_report);
  text.append("Korvendal Crash Report\nRole: ").append(hook.role);
  text.append("\nVersion: ").append(kr::core::program_version);
  text.append("\nOS: ").append(kr::core::program_os).append(" (").append(kr::core::program_arch).append(")");
  text.append("\nTimeUTC: ");
  kr::core::append_rfc3339(text, io::now_utc());
  text.append("\nThread: ").append(failure.thread != nullptr ? failure.thread : "unnamed");
  text.append("\nLocation: ").append(failure.location != nullptr ? failure.location : "unknown");
  text.append("\nMessage: ").append(failure.message != nullptr ? failure.message : "non-string panic payload");
  text.append("\n\nBacktrace:\n");
  if (file >= 0) {
    io::write_all(file, text.c_str(), text.size());
    // The backtrace goes straight to the file, not through g_report, so the header text must be
    // written before it.
    io::write_backtrace(file);
    io::write_all(file, "\n", 1);
    io::close_file(file);
  }
  kr::core::prune_crash_reports(g_crashes_dir, 20);
}

void report_caught_failure(const char* message, const char* thread) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);  // the report buffers are shared
  // A copy, so the role filled in below does not stay in g_hook. Without an installed hook the
  // paths are still empty and are set here.
  CrashHook hook = g_hook;
  if (hook.role == nullptr) {
    hook.role = "ui";
    set_paths();
  }
  write_crash_report(hook, kr::core::platform::FatalError{message, nullptr, thread});
}

}  // namespace kr::app
