/*
 * Gives crash reporting its file, folder, backtrace and clock helpers, built on direct system
 * calls and fixed-size buffers rather than the heap. Work that may allocate is done ahead of time:
 * prepare warms up backtrace(), and prepare_local_offsets fills a table of time zone changes.
 * local_offset_at then only searches that table, and answers 0 until it has been filled.
 * Descriptors are plain ints that the caller closes with close_file.
 */
#include "kr/core/platform/crash_io.hpp"

#include <dirent.h>
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "kr/core/platform/local_time.hpp"

namespace kr::core::platform::crash_io {

// O_EXCL makes the open fail when the name already exists, so an earlier file is never
// overwritten. A negative result leaves the reason in errno.
int create_new_file(const char* path) {
  int fd;
  do {
    fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int open_append_file(const char* path) {
  int fd;
  do {
    fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool write_all(int file, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(file, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // write may take only part of the data, so the loop goes on from the first byte not yet
    // written.
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void write_backtrace(int file) {
  void* frames[128];
  const int count = ::backtrace(frames, 128);
  ::backtrace_symbols_fd(frames, count, file);
}

void close_file(int file) { ::close(file); }

bool make_folders(const char* path) {
  char buf[4096];
  const std::size_t len = std::strlen(path);
  if (len == 0 || len >= sizeof buf) return false;
  std::memcpy(buf, path, len + 1);
  // Starting at 1 keeps the root slash of an absolute path from being cut to an empty name. Going
  // up to len includes the terminator, so "/a/b" creates "/a" and then "/a/b".
  for (std::size_t i = 1; i <= len; ++i) {
    if (buf[i] != '/' && buf[i] != '\0') continue;
    const char saved = buf[i];
    buf[i] = '\0';
    if (::mkdir(buf, 0755) != 0 && errno != EEXIST) return false;
    buf[i] = saved;
  }
  // EEXIST is also what mkdir reports when a plain file has the name, so the final path is checked
  // to be a folder.
  struct stat st {};
  return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool list_folder(const char* path, void (*visit)(const char* name, void* context), void* context) {
  // getdents64 with a stack buffer: opendir() allocates.
  const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  alignas(8) char buf[8192];
  for (;;) {
    const long n = ::syscall(SYS_getdents64, fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (long off = 0; off < n;) {
      // struct linux_dirent64: ino (8), off (8), reclen (2), type (1), name.
      unsigned short reclen;
      // The length sits at 8 + 8 = 16 and the name at 16 + 2 + 1 = 19. It is copied out with
      // memcpy because buf is a char array, not an object of the record type.
      std::memcpy(&reclen, buf + off + 16, sizeof reclen);
      const char* name = buf + off + 19;
      if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) visit(name, context);
      off += reclen;
    }
  }
  ::close(fd);
  return true;
}

bool remove_file(const char* path) { return ::unlink(path) == 0; }

UtcTime now_utc() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return UtcTime{static_cast<std::int64_t>(ts.tv_sec), static_cast<std::int32_t>(ts.tv_nsec)};
}

namespace {

// From `from` on, the zone is `offset` seconds east of UTC.
struct OffsetChange {
  std::int64_t from;
  std::int32_t offset;
};
constexpr int kMaxChanges = 64;
OffsetChange g_changes[kMaxChanges];
std::atomic<int> g_change_count{0};

}  // namespace

std::int32_t local_offset_at(std::int64_t unix_secs) {
  const int count = g_change_count.load(std::memory_order_acquire);
  for (int i = count - 1; i >= 0; --i) {
    // Entries are in ascending time order, so the first hit from the back is the latest change not
    // after the given time. Times before the table begins take the offset of entry 0.
    if (g_changes[i].from <= unix_secs || i == 0) return g_changes[i].offset;
  }
  return 0;
}

void prepare_local_offsets() {
  ::tzset();  // the zone as it is now, TZ included
  constexpr std::int64_t day = 86400;
  constexpr std::int64_t years = 5 * 366 * day;
  const std::int64_t start = now_utc().seconds;
  // A count of 0 withdraws the old table before its entries are overwritten; lookups that see it
  // return 0.
  g_change_count.store(0, std::memory_order_release);
  int n = 0;
  std::int32_t current = local_utc_offset_seconds(start);
  g_changes[n++] = {start, current};
  // A day at a time, then to the second where the offset changed; zones
  // do not change twice within a day.
  for (std::int64_t t = start; t < start + years && n < kMaxChanges; t += day) {
    if (local_utc_offset_seconds(t + day) == current) continue;
    std::int64_t same = t, changed = t + day;
    // Halves the day while `same` still has the old offset and `changed` does not. Once they are
    // one second apart, `changed` is the first second of the new offset.
    while (changed - same > 1) {
      const std::int64_t mid = same + (changed - same) / 2;
      (local_utc_offset_seconds(mid) == current ? same : changed) = mid;
    }
    current = local_utc_offset_seconds(changed);
    g_changes[n++] = {changed, current};
  }
  // Published last: the release store pairs with the acquire load in local_offset_at, so a reader
  // that sees n also sees the n entries.
  g_change_count.store(n, std::memory_order_release);
}

void prepare() {
  // The first backtrace() loads libgcc's unwinder, which allocates.
  void* frame[1];
  ::backtrace(frame, 1);
}

}  // namespace kr::core::platform::crash_io
