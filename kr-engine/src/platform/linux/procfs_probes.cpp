/*
 * Reads processes, processor time and memory from the text files of /proc. The process readers
 * share read_small_file, read_link and parse_stat, and take a process that vanishes midway as a
 * normal case: it is skipped or gives an empty result. The system-wide readers parse their files
 * directly from a stream. own_process_name and system_load at the end build on these readers.
 */
#include "platform/linux/procfs_probes.hpp"

#include <unistd.h>

#include <atomic>
#include <charconv>
#include <fstream>
#include <iterator>
#include <sstream>

#include "kr/core/model/app_rules.hpp"
#include "kr/core/model/text.hpp"
#include "kr/engine/policy/probes.hpp"

namespace kr::engine {

namespace linux_proc {

namespace fs = std::filesystem;

namespace {

// Relaxed order is enough, as the count guards no other data.
std::atomic<std::uint64_t> g_walks{0};

// Reads to the end of the stream and doesn't ask for the size first, because files in /proc report
// a size of 0.
std::optional<std::string> read_small_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  // A process that ends between the open and the read fails the read with
  // ESRCH, which the stream buffer reports by throwing.
  try {
    return std::string(std::istreambuf_iterator<char>(in), {});
  } catch (const std::ios_base::failure&) {
    return std::nullopt;
  }
}

std::optional<std::string> read_link(const fs::path& p) {
  std::error_code ec;
  fs::path target = fs::read_symlink(p, ec);
  if (ec) return std::nullopt;
  std::string text = target.string();
  // The kernel marks a program file replaced or removed since it started.
  constexpr std::string_view deleted = " (deleted)";
  // "/usr/bin/app (deleted)" becomes "/usr/bin/app", so a program keeps its name after an update
  // replaces its file.
  if (std::string_view(text).ends_with(deleted)) text.resize(text.size() - deleted.size());
  if (text.empty()) return std::nullopt;
  return kr::core::to_valid_utf8(text);
}

// The whole text must be a decimal number that fits 32 bits. That is how the walk tells process
// folders from entries such as "self" or "meminfo".
std::optional<std::uint32_t> parse_u32(std::string_view s) {
  std::uint32_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// The fields of a stat line after the short name, which may itself hold
// spaces and parentheses: it ends at the last ")".
struct StatLine {
  std::string comm;
  std::vector<std::string_view> rest;  // from the state on
};

// The views in `rest` point into `storage`, so it must outlive the result and stay unchanged while
// they are used. "7 (a) b) S 1 7" gives the name "a) b" and the fields "S", "1", "7".
std::optional<StatLine> parse_stat(std::string_view line, std::string& storage) {
  storage.assign(line);
  const auto open = storage.find('(');
  const auto close = storage.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  StatLine out;
  out.comm = storage.substr(open + 1, close - open - 1);
  std::string_view tail = std::string_view(storage).substr(close + 1);
  while (!tail.empty()) {
    while (!tail.empty() && tail.front() == ' ') tail.remove_prefix(1);
    const auto sp = tail.find(' ');
    const std::string_view field = tail.substr(0, sp);
    if (!field.empty()) out.rest.push_back(field);
    if (sp == std::string_view::npos) break;
    tail.remove_prefix(sp);
  }
  return out;
}

// Kernel threads have neither a readable exe link nor a command line, so they end up with the
// short name. The link of another user's process may be unreadable too, and then the first
// argument serves.
std::string program_name(const fs::path& dir, const std::string& comm) {
  if (auto exe = read_link(dir / "exe")) return program_name_of_path(*exe);
  if (auto cmdline = read_small_file(dir / "cmdline"); cmdline && !cmdline->empty()) {
    // The arguments are separated by NUL bytes, so the first one ends at the first NUL.
    const std::string first = cmdline->substr(0, cmdline->find('\0'));
    if (!first.empty()) return program_name_of_path(kr::core::to_valid_utf8(first));
  }
  return kr::core::normalize_process_name(kr::core::to_valid_utf8(comm));
}

}  // namespace

ProcessSnapshot read_process_snapshot(const fs::path& proc) {
  g_walks.fetch_add(1, std::memory_order_relaxed);
  ProcessSnapshot snapshot;
  std::error_code ec;
  fs::directory_iterator it(proc, ec);
  if (ec) return snapshot;
  // One buffer serves all processes; each parse_stat call invalidates the fields of the one
  // before.
  std::string storage;
  for (const fs::directory_entry& entry : it) {
    const auto pid = parse_u32(entry.path().filename().native());
    if (!pid) continue;
    const auto stat = read_small_file(entry.path() / "stat");
    if (!stat) continue;  // ended meanwhile
    const auto line = parse_stat(*stat, storage);
    // The first field after the name is the state, the second the parent's id.
    if (!line || line->rest.size() < 2) continue;
    const auto parent = parse_u32(line->rest[1]);
    if (!parent) continue;
    snapshot[*pid] = {program_name(entry.path(), line->comm), *parent};
  }
  return snapshot;
}

std::uint64_t process_table_walks() { return g_walks.load(std::memory_order_relaxed); }

std::optional<std::string> read_process_image_path(std::uint32_t pid) {
  if (pid == 0) return std::nullopt;
  return read_link(fs::path("/proc") / std::to_string(pid) / "exe");
}

std::optional<CpuTimes> read_system_times(const fs::path& proc) {
  std::ifstream in(proc / "stat");
  std::string label;
  if (!(in >> label) || label != "cpu") return std::nullopt;
  // user nice system idle iowait irq softirq steal (guest time is in user)
  std::uint64_t v[8] = {};
  for (std::uint64_t& x : v) {
    if (!(in >> x)) return std::nullopt;
  }
  // With user 10, nice 2, system 5, idle 80, iowait 3, softirq 1 and the rest 0, idle is 83, the
  // kernel's share 89 and user 12. Idle is inside the kernel's share, so the total is 89 + 12 =
  // 101, not 184.
  const std::uint64_t idle = v[3] + v[4];
  return CpuTimes{idle, v[2] + v[5] + v[6] + v[7] + idle, v[0] + v[1]};
}

std::uint64_t read_own_process_time() {
  const auto stat = read_small_file("/proc/self/stat");
  if (!stat) return 0;
  std::string storage;
  const auto line = parse_stat(*stat, storage);
  // utime and stime are the 14th and 15th fields, the 12th and 13th after the name.
  if (!line || line->rest.size() < 13) return 0;
  std::uint64_t utime = 0, stime = 0;
  // The results aren't checked: a field that doesn't parse leaves its 0.
  std::from_chars(line->rest[11].data(), line->rest[11].data() + line->rest[11].size(), utime);
  std::from_chars(line->rest[12].data(), line->rest[12].data() + line->rest[12].size(), stime);
  return utime + stime;
}

std::uint32_t read_memory_load(const fs::path& proc) {
  std::ifstream in(proc / "meminfo");
  std::string key, unit;
  std::uint64_t value = 0;
  std::optional<std::uint64_t> total, available;
  while (in >> key >> value) {
    if (key == "MemTotal:") total = value;
    if (key == "MemAvailable:") available = value;
    // Drops the unit after the number, so the next read starts at a key.
    std::getline(in, unit);
    if (total && available) break;
  }
  // Guards the division by zero and the unsigned subtraction, which would wrap if more were
  // available than exists.
  if (!total || !available || *total == 0 || *available > *total) return 0;
  // A total of 16000 with 4000 available gives 75.
  return static_cast<std::uint32_t>((*total - *available) * 100 / *total);
}

}  // namespace linux_proc

std::string own_process_name() {
  const auto exe = linux_proc::read_process_image_path(static_cast<std::uint32_t>(::getpid()));
  return exe ? program_name_of_path(*exe) : std::string();
}

SystemLoad system_load() {
  // Created on the first call and kept, so successive calls go through the same meter.
  static SystemLoadMeter meter;
  return meter.system_load(linux_proc::read_system_times(), linux_proc::read_memory_load(), 1);
}

}  // namespace kr::engine
