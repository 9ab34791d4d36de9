#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kr/core/platform/crash_io.hpp"

// Pieces shared by the crash reporters of every role. Everything here is
// async-signal-safe: fixed buffers, no allocation.
namespace kr::core {

// A text built in a fixed buffer; what does not fit is cut off.
class FixedText {
 public:
  FixedText(char* buffer, std::size_t capacity) : buf_(buffer), cap_(capacity) { clear(); }
  FixedText& append(std::string_view text);
  FixedText& append_int(std::int64_t value, int min_digits = 1);
  void clear();
  const char* c_str() const { return buf_; }
  std::string_view view() const { return {buf_, len_}; }
  std::size_t size() const { return len_; }

 private:
  char* buf_;
  std::size_t cap_;
  std::size_t len_ = 0;
};

// "%Y%m%d-%H%M%S" of a time, as a clock `offset_seconds` east of UTC reads it.
void append_file_stamp(FixedText& out, platform::crash_io::UtcTime t, std::int32_t offset_seconds = 0);
// RFC 3339 as that clock reads it, with its offset ("+00:00" for UTC, whole
// minutes); the fraction only when it is not zero, with 3, 6 or 9 digits
// (whole milliseconds, whole microseconds, else nanoseconds).
void append_rfc3339(FixedText& out, platform::crash_io::UtcTime t, std::int32_t offset_seconds = 0);

// True for a name whose extension is exactly "log" (case-sensitive).
bool is_log_file_name(std::string_view name);

// Creates "{role}-crash-{stamp}.log" in `dir`. When a report of the same role
// was written in the same second, "-2", "-3", ... is added before ".log" so
// the earlier one survives. Returns the open file (or -1) and its path.
// The stamp is read on a clock `offset_seconds` east of UTC.
int create_crash_report_file(std::string_view dir, std::string_view role, platform::crash_io::UtcTime t,
                             FixedText& path, std::int32_t offset_seconds = 0);

// Deletes the report files ("log" extension) of `dir` whose names sort first,
// byte by byte, until at most `keep` remain. Failures are ignored.
void prune_crash_reports(std::string_view dir, std::size_t keep = 20);

}  // namespace kr::core
