/*
 * Turns the raw outputs of a DisplaySource into the engine's sorted monitor list.
 * enumerate_monitors drops empty outputs, cleans the names, fills in defaults, marks HDR support
 * by device name and sorts with monitor_order.
 */
#include "kr/engine/desktop/monitors.hpp"

#include <algorithm>
#include <string_view>

namespace kr::engine {

namespace {

// Length of the Unicode white-space character at the start of `s`, or 0.
std::size_t white_space_at(std::string_view s) {
  if (s.empty()) return 0;
  const auto c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  static constexpr std::string_view multi[] = {
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
      "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
      "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  for (std::string_view m : multi) {
    if (s.starts_with(m)) return m.size();
  }
  return 0;
}

// Tests tails of one to three bytes, the lengths white_space_at can return; a tail counts only
// when the match fills it.
std::size_t white_space_before(std::string_view s) {
  for (std::size_t len = 1; len <= 3 && len <= s.size(); ++len) {
    const std::string_view tail = s.substr(s.size() - len);
    if (white_space_at(tail) == len) return len;
  }
  return 0;
}

std::string trim_unicode(std::string_view s) {
  while (std::size_t n = white_space_at(s)) s.remove_prefix(n);
  while (std::size_t n = white_space_before(s)) s.remove_suffix(n);
  return std::string(s);
}

// Without a NUL, find gives npos and substr keeps the whole string.
std::string cut_at_nul(const std::string& s) { return s.substr(0, s.find('\0')); }

}  // namespace

bool monitor_order(const MonitorInfo& a, const MonitorInfo& b) {
  if (a.primary != b.primary) return a.primary;
  if (a.x != b.x) return a.x < b.x;
  if (a.y != b.y) return a.y < b.y;
  return a.id < b.id;  // byte order; a proper prefix first
}

std::vector<MonitorInfo> enumerate_monitors(DisplaySource& source) {
  std::vector<MonitorInfo> list;
  for (const DisplayOutput& d : source.displays()) {
    const std::int64_t w = d.right - d.left;
    const std::int64_t h = d.bottom - d.top;
    // The sizes are cast to unsigned below, so zero and negative ones must go first.
    if (w <= 0 || h <= 0) continue;
    MonitorInfo m;
    m.id = cut_at_nul(d.device_name);
    m.name = d.device_string ? trim_unicode(cut_at_nul(*d.device_string)) : std::string();
    if (m.name.empty()) m.name = m.id;
    m.x = static_cast<std::int32_t>(d.left);
    m.y = static_cast<std::int32_t>(d.top);
    m.w = static_cast<std::uint32_t>(w);
    m.h = static_cast<std::uint32_t>(h);
    // A missing frequency, 0 and 1 become 60; 59 stays 59.
    m.refresh_hz = d.frequency_hz && *d.frequency_hz >= 2 ? *d.frequency_hz : 60;
    m.primary = d.primary;
    list.push_back(std::move(m));
  }
  const std::set<std::string> hdr = source.hdr_device_names();
  for (MonitorInfo& m : list) m.hdr_supported = hdr.contains(m.id);
  // check_desktop_host compares two such lists with `!=`; the sort keeps a mere change in
  // enumeration order from looking like a new topology.
  std::stable_sort(list.begin(), list.end(), monitor_order);
  return list;
}

}  // namespace kr::engine
