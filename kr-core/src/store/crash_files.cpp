/*
 * Builds crash report names and files in fixed buffers, without allocating, so the work fits
 * inside a signal handler. FixedText appends into storage given by its caller, and the stamp
 * functions turn UTC seconds plus an offset into digits for it. create_crash_report_file composes
 * a name and tries numbered variants until a new file opens. prune_crash_reports lists the folder
 * into one static Listing, sorts the names as text and removes from the front. Stamps are
 * zero-padded and start with the year, so for one role text order is age order.
 */
#include "kr/core/store/crash_files.hpp"

#include <cstring>

namespace kr::core {

namespace io = platform::crash_io;

void FixedText::clear() {
  len_ = 0;
  if (cap_ > 0) buf_[0] = '\0';
}

// Cuts the text short instead of failing, with one byte held back for the terminator. With a
// capacity of 8 and 5 characters stored, room is 2, so appending "abc" adds "ab".
FixedText& FixedText::append(std::string_view text) {
  if (cap_ == 0) return *this;
  const std::size_t room = cap_ - 1 - len_;
  const std::size_t n = text.size() < room ? text.size() : room;
  std::memcpy(buf_ + len_, text.data(), n);
  len_ += n;
  buf_[len_] = '\0';
  return *this;
}

// Digits come out lowest first and are reversed at the end. The sign does not count towards
// min_digits: -5 with a minimum of 2 gives "-05".
FixedText& FixedText::append_int(std::int64_t value, int min_digits) {
  char digits[24];
  int n = 0;
  const bool negative = value < 0;
  // Work on the unsigned magnitude: -INT64_MIN does not fit.
  std::uint64_t v = negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0 && n < 20);
  while (n < min_digits && n < 20) digits[n++] = '0';
  if (negative) append("-");
  char out[24];
  for (int i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
  return append(std::string_view(out, static_cast<std::size_t>(n)));
}

namespace {

struct Civil {
  std::int64_t year;
  int month, day, hour, minute, second;
};

// Days since 1970-01-01 to a proleptic Gregorian date (Howard Hinnant's
// algorithm), written out because gmtime_r is not async-signal-safe.
Civil civil_from_unix(std::int64_t seconds) {
  std::int64_t days = seconds / 86400;
  std::int64_t rem = seconds % 86400;
  // Division truncates towards zero, so times before 1970 need a borrow: -1 gives day 0 and
  // remainder -1, corrected to day -1 and 86399, which is 23:59:59 on 1969-12-31.
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  // Moves day zero to 0000-03-01, which puts the leap day at the end of a year. For second 0, days
  // is 719468, era 4, yoe 369, doy 306 and mp 10, giving 1970-01-01.
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t doe = days - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return Civil{
      year, month, day, static_cast<int>(rem / 3600), static_cast<int>(rem % 3600 / 60), static_cast<int>(rem % 60)};
}

}  // namespace

void append_file_stamp(FixedText& out, io::UtcTime t, std::int32_t offset_seconds) {
  const Civil c = civil_from_unix(t.seconds + offset_seconds);
  out.append_int(c.year, 4).append_int(c.month, 2).append_int(c.day, 2).append("-");
  out.append_int(c.hour, 2).append_int(c.minute, 2).append_int(c.second, 2);
}

void append_rfc3339(FixedText& out, io::UtcTime t, std::int32_t offset_seconds) {
  const Civil c = civil_from_unix(t.seconds + offset_seconds);
  out.append_int(c.year, 4).append("-").append_int(c.month, 2).append("-").append_int(c.day, 2);
  out.append("T").append_int(c.hour, 2).append(":").append_int(c.minute, 2).append(":");
  out.append_int(c.second, 2);
  // Uses the shortest of 3, 6 or 9 digits that loses nothing: 250000000 becomes ".250", 1000
  // becomes ".000001" and 1500 becomes ".000001500".
  if (t.nanos != 0) {
    out.append(".");
    if (t.nanos % 1000000 == 0) {
      out.append_int(t.nanos / 1000000, 3);
    } else if (t.nanos % 1000 == 0) {
      out.append_int(t.nanos / 1000, 6);
    } else {
      out.append_int(t.nanos, 9);
    }
  }
  // The sign is written separately, so the magnitude is split on its own: -12600 seconds is 210
  // minutes, written "-03:30".
  const std::int32_t minutes = (offset_seconds < 0 ? -offset_seconds : offset_seconds) / 60;
  out.append(offset_seconds < 0 ? "-" : "+").append_int(minutes / 60, 2).append(":").append_int(minutes % 60, 2);
}

bool is_log_file_name(std::string_view name) {
  // As a path's extension: the part after the last dot, where a leading dot
  // alone (".log") starts a name, not an extension.
  const std::size_t dot = name.rfind('.');
  return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "log";
}

// Any failure to create the file leads to the next attempt, not just a name already taken. On
// success path holds the name of the returned file; on -1 it holds the last name tried. The second
// attempt ends in "-2.log".
int create_crash_report_file(std::string_view dir, std::string_view role, io::UtcTime t, FixedText& path,
                             std::int32_t offset_seconds) {
  for (int attempt = 1; attempt <= 100; ++attempt) {
    path.clear();
    path.append(dir).append("/").append(role).append("-crash-");
    append_file_stamp(path, t, offset_seconds);
    if (attempt > 1) path.append("-").append_int(attempt);
    path.append(".log");
    const int file = io::create_new_file(path.c_str());
    if (file >= 0) return file;
  }
  return -1;
}

namespace {

constexpr std::size_t kMaxListed = 512;
constexpr std::size_t kNameSize = 256;

// The entries of sorted point into names, so sorting moves pointers and leaves the 256-byte rows
// in place.
struct Listing {
  char names[kMaxListed][kNameSize];
  const char* sorted[kMaxListed];
  std::size_t count = 0;
};

// Static: a crash report may be written from a signal handler on a small
// alternate stack. Two reports at once are serialised by the fatal-error
// handler, which lets one failure through.
Listing g_listing;

void collect(const char* name, void* context) {
  auto* listing = static_cast<Listing*>(context);
  const std::size_t len = std::strlen(name);
  // Names past the limit, or too long to store with their terminator, are skipped and so are never
  // removed.
  if (listing->count >= kMaxListed || len >= kNameSize || !is_log_file_name({name, len})) return;
  std::memcpy(listing->names[listing->count], name, len + 1);
  listing->sorted[listing->count] = listing->names[listing->count];
  ++listing->count;
}

}  // namespace

void prune_crash_reports(std::string_view dir, std::size_t keep) {
  Listing& listing = g_listing;
  listing.count = 0;
  char dir_buf[4096];
  FixedText dir_text(dir_buf, sizeof dir_buf);
  dir_text.append(dir);
  if (!io::list_folder(dir_text.c_str(), collect, &listing)) return;
  // Also keeps the unsigned count - keep below from wrapping round.
  if (listing.count <= keep) return;
  // Insertion sort: the list is small and this must not allocate.
  for (std::size_t i = 1; i < listing.count; ++i) {
    const char* v = listing.sorted[i];
    std::size_t j = i;
    for (; j > 0 && std::strcmp(listing.sorted[j - 1], v) > 0; --j) listing.sorted[j] = listing.sorted[j - 1];
    listing.sorted[j] = v;
  }
  char path_buf[4096 + kNameSize];
  FixedText path(path_buf, sizeof path_buf);
  // With 12 names and keep at 10, entries 0 and 1 go. A file that cannot be removed does not stop
  // the rest.
  for (std::size_t i = 0; i < listing.count - keep; ++i) {
    path.clear();
    path.append(dir).append("/").append(listing.sorted[i]);
    io::remove_file(path.c_str());
  }
}

}  // namespace kr::core
