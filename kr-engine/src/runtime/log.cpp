/*
 * Writes the engine log, one record per line. log_line reaches the process-wide logger through an
 * atomic pointer, and write_engine_log then rotates and appends under that logger's mutex. Before
 * install_engine_logger has run, records are dropped and installed_log_file returns an empty path.
 */
#include "kr/engine/runtime/log.hpp"

#include <atomic>
#include <chrono>
#include <system_error>

#include "kr/core/platform/files.hpp"

namespace kr::engine {

namespace fs = std::filesystem;

std::string_view log_level_name(LogLevel level) {
  switch (level) {
    case LogLevel::Error:
      return "ERROR";
    case LogLevel::Warn:
      return "WARN";
    case LogLevel::Info:
      return "INFO";
    case LogLevel::Debug:
      return "DEBUG";
    case LogLevel::Trace:
      return "TRACE";
  }
  // A value outside the listed levels is named INFO.
  return "INFO";
}

namespace {

void append_escaped(std::string& out, std::string_view text) {
  for (char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
}

std::uint64_t unix_seconds_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A clock set before 1970 gives 0 instead of wrapping to a huge number.
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

std::mutex& install_mutex() {
  static std::mutex m;
  return m;
}
// Never destroyed: other threads may still log while the process ends.
EngineLogger*& installed_storage() {
  static EngineLogger* logger = nullptr;
  return logger;
}
// Lets logging threads read the pointer without taking the install mutex.
std::atomic<EngineLogger*> g_logger{nullptr};

}  // namespace

std::string format_log_line(std::uint64_t unix_seconds, LogLevel level, std::string_view target,
                            std::string_view message) {
  std::string line = fmt::format("[{}] [{}] [", unix_seconds, log_level_name(level));
  append_escaped(line, target);
  line += "] ";
  append_escaped(line, message);
  line += '\n';
  return line;
}

// Keeps a missing text (None) apart from an empty one (Some("")). A quote inside is escaped, so
// a"b becomes Some("a\"b").
std::string debug_optional_text(const std::optional<std::string>& text) {
  if (!text) return "None";
  std::string out = "Some(\"";
  for (const char c : *text) {
    // Plain char may be signed; as a negative number a UTF-8 byte would pass the test for control
    // characters below.
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (u < 0x20 || u == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", u);
        } else {
          out += c;
        }
    }
  }
  out += "\")";
  return out;
}

void EngineLogger::write_engine_log(LogLevel level, std::string_view target, std::string_view message) {
  if (!enabled(level)) return;
  std::lock_guard lock(mutex_);
  // The time is read under the lock, so stamps follow the order of the lines unless the clock is
  // set back.
  const std::string line = format_log_line(unix_seconds_now(), level, target, message);
  std::error_code ec;
  if (file_.has_parent_path()) {
    fs::create_directories(file_.parent_path(), ec);
    if (ec) return;
  }
  const auto size = fs::file_size(file_, ec);
  // Checked before appending, so the file can pass the limit by one record. A missing file sets ec
  // and skips the rotation.
  if (!ec && size >= engine_log_rotate_bytes) {
    fs::path older = file_;
    older += ".1";
    // One older file is kept: engine.log replaces engine.log.1. If the rename fails, records go on
    // into the same file.
    fs::remove(older, ec);
    fs::rename(file_, older, ec);
  }
  // Whole or not at all: on a full disk a piece of a record would run into
  // the next one and leave the file no longer valid UTF-8.
  (void)kr::core::platform::files().append_whole(file_, line);
}

bool install_engine_logger(fs::path file) {
  std::lock_guard lock(install_mutex());
  auto& storage = installed_storage();
  // The first install wins; a later path is ignored.
  if (storage) return false;
  storage = new EngineLogger(std::move(file));
  // Pairs with the acquire loads below, so a thread that sees the pointer also sees a fully built
  // logger.
  g_logger.store(storage, std::memory_order_release);
  return true;
}

fs::path installed_log_file() {
  EngineLogger* logger = g_logger.load(std::memory_order_acquire);
  return logger ? logger->file() : fs::path();
}

void log_line(LogLevel level, std::string_view target, std::string_view message) {
  if (EngineLogger* logger = g_logger.load(std::memory_order_acquire)) {
    logger->write_engine_log(level, target, message);
  }
}

}  // namespace kr::engine
