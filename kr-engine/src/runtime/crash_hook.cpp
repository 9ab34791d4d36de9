/*
 * Records a fatal error twice: as a report file in the crash folder and as one line appended to
 * the engine log. The install step copies both paths into static buffers beforehand, and the hook
 * later builds its text in such buffers too. The log path is read once at install time, so the
 * logger must already be installed for the log line to be written.
 */
#include "kr/engine/runtime/crash_hook.hpp"

#include "kr/core/model/path_text.hpp"
#include "kr/core/store/crash_files.hpp"
#include "kr/core/store/data_dirs.hpp"
#include "kr/engine/runtime/log.hpp"

namespace kr::engine {

namespace {

namespace io = kr::core::platform::crash_io;
using kr::core::FixedText;

constexpr std::size_t path_size = 4096;
char g_crashes_dir[path_size];
char g_log_file[path_size];
char g_report[8 * 1024];
char g_line[8 * 1024];
// 128 bytes more than the folder path can take, which leaves room for the report's name.
char g_path[path_size + 128];

void copy_path(char* out, const std::filesystem::path& path) {
  FixedText text(out, path_size);
  text.append(kr::core::utf8_from_path(path));
}

// One record is one line: line breaks in the quoted text are escaped.
void append_escaped(FixedText& out, std::string_view text) {
  for (char c : text) {
    if (c == '\n') {
      out.append("\\n");
    } else if (c == '\r') {
      out.append("\\r");
    } else {
      out.append(std::string_view(&c, 1));
    }
  }
}

}  // namespace

// The handler is registered last, so an error right after it already finds the paths and local
// offsets prepared.
void install_engine_panic_hook() {
  copy_path(g_crashes_dir, kr::core::crashes_dir());
  copy_path(g_log_file, installed_log_file());
  io::prepare();
  io::prepare_local_offsets();
  kr::core::platform::install_fatal_error_handler(engine_panic_hook);
}

void engine_panic_hook(const kr::core::platform::FatalError& failure) {
  // A string_view must not be built from a null pointer, so the fallback is chosen first.
  const std::string_view location = failure.location ? failure.location : "unknown";
  const std::string_view message = failure.message ? failure.message : "unknown panic payload";
  const io::UtcTime now = io::now_utc();
  // Local time, in the name as in the text, like the rest of what the user reads.
  const std::int32_t offset = io::local_offset_at(now.seconds);

  FixedText path(g_path, sizeof g_path);
  const int file = kr::core::create_crash_report_file(g_crashes_dir, "engine", now, path, offset);
  // Without a report file the hook still goes on to the log line.
  if (file >= 0) {
    FixedText text(g_report, sizeof g_report);
    text.append("Korvendal Engine Crash Report\nTime: ");
    kr::core::append_rfc3339(text, now, offset);
    text.append("\nLocation: ").append(location).append("\nMessage: ").append(message).append("\n");
    io::write_all(file, text.c_str(), text.size());
    io::close_file(file);
  }

  // Empty when no logger was installed as the paths were copied.
  if (g_log_file[0] == '\0') return;
  FixedText line(g_line, sizeof g_line);
  // Same layout as format_log_line, with seconds before 1970 written as 0.
  line.append("[").append_int(now.seconds < 0 ? 0 : now.seconds).append("] [ERROR] [");
  line.append(log_target::engine).append("] Engine panic at ");
  append_escaped(line, location);
  line.append(": ");
  append_escaped(line, message);
  line.append("\n");
  const int log = io::open_append_file(g_log_file);
  if (log < 0) return;
  io::write_all(log, line.c_str(), line.size());
  io::close_file(log);
}

}  // namespace kr::engine
