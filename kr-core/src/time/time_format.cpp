/*
 * Turns Unix seconds plus nanoseconds into RFC 3339 text through a 64-byte stack buffer, and does
 * the same for the system clock's current time.
 */
#include "kr/core/time/time_format.hpp"

#include <chrono>

#include "kr/core/store/crash_files.hpp"

namespace kr::core {

std::string format_rfc3339(std::int64_t unix_seconds, std::int32_t nanos) {
  char buf[64];
  FixedText text(buf, sizeof buf);
  append_rfc3339(text, platform::crash_io::UtcTime{unix_seconds, nanos});
  return std::string(text.view());
}

std::string format_rfc3339_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // floor rounds down even before 1970, so nanos stays in 0 to 999999999.
  const auto secs = std::chrono::floor<std::chrono::seconds>(since);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs);
  return format_rfc3339(secs.count(), static_cast<std::int32_t>(nanos.count()));
}

}  // namespace kr::core
