#pragma once
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace kr::engine {

enum class LogLevel : std::uint8_t { Error, Warn, Info, Debug, Trace };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view log_level_name(LogLevel level);

// Log targets: one module path per engine module. The engine keeps the
// Windows program's targets so its log reads the same on every platform.
namespace log_target {
inline constexpr std::string_view engine = "kr_engine::platform::windows::engine";
inline constexpr std::string_view desktop = "kr_engine::platform::windows::desktop";
inline constexpr std::string_view d3d = "kr_engine::platform::windows::d3d";
inline constexpr std::string_view player = "kr_engine::platform::windows::player";
inline constexpr std::string_view image = "kr_engine::platform::windows::image";
inline constexpr std::string_view shader_scene = "kr_engine::platform::windows::shader_scene";
inline constexpr std::string_view audio = "kr_engine::platform::windows::audio";
inline constexpr std::string_view audio_sessions = "kr_engine::platform::windows::audio_sessions";
inline constexpr std::string_view smtc = "kr_engine::platform::windows::smtc";
inline constexpr std::string_view processes = "kr_engine::platform::windows::processes";
inline constexpr std::string_view probes = "kr_engine::platform::windows::probes";
inline constexpr std::string_view tray = "kr_engine::platform::windows::tray";
inline constexpr std::string_view ipc_server = "kr_engine::platform::windows::ipc_server";
}  // namespace log_target

// A log file at or above this size is moved to "<name>.1" before the next write.
inline constexpr std::uintmax_t engine_log_rotate_bytes = 5u * 1024u * 1024u;

// One record as written: "[{secs}] [{LEVEL}] [{target}] {message}\n".
// Line breaks inside target or message are written as "\n" / "\r" escapes so
// that one record is always one line, whatever text it quotes.
std::string format_log_line(std::uint64_t unix_seconds, LogLevel level, std::string_view target,
                            std::string_view message);

// An optional text as log lines quote it: None, or Some("...") with quotes,
// backslashes and control characters escaped (\", \\, \n, \u{1b}).
std::string debug_optional_text(const std::optional<std::string>& text);

// Appends records to one file, opening and closing it per record so nothing
// is lost when the process dies; rotates at `engine_log_rotate_bytes`.
class EngineLogger {
 public:
  explicit EngineLogger(std::filesystem::path file) : file_(std::move(file)) {}
  EngineLogger(const EngineLogger&) = delete;
  EngineLogger& operator=(const EngineLogger&) = delete;

  // Error, Warn and Info pass; Debug and Trace are dropped.
  static bool enabled(LogLevel level) { return level <= LogLevel::Info; }
  void write_engine_log(LogLevel level, std::string_view target, std::string_view message);
  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
  std::mutex mutex_;
};

// Installs the process's logger (once). Returns false and keeps the existing
// logger when one is installed already.
bool install_engine_logger(std::filesystem::path file);
// The installed logger's file, or empty when none is installed.
std::filesystem::path installed_log_file();

// The logging facade: a record to the installed logger; nothing without one.
void log_line(LogLevel level, std::string_view target, std::string_view message);

template <class... A>
void log_error(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  log_line(LogLevel::Error, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void log_warn(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  log_line(LogLevel::Warn, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void log_info(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  log_line(LogLevel::Info, target, fmt::format(f, std::forward<A>(a)...));
}

}  // namespace kr::engine
