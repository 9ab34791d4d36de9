#pragma once
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kr::engine {

// One display. `id` is the monitor id of the whole system: assignments and
// schedule rules name a monitor by it.
struct MonitorInfo {
  std::string id;
  std::string name;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  std::uint32_t refresh_hz = 60;
  bool primary = false;
  bool hdr_supported = false;

  bool operator==(const MonitorInfo&) const = default;
};

// A display as the system reports it, before the listing rules apply.
struct DisplayOutput {
  std::string device_name;                   // cut at its first NUL
  std::optional<std::string> device_string;  // the display device's description
  std::int64_t left = 0, top = 0, right = 0, bottom = 0;
  std::optional<std::uint32_t> frequency_hz;  // none: the mode could not be read
  bool primary = false;
};

// Where the displays come from (the window system, or a test).
class DisplaySource {
 public:
  virtual ~DisplaySource() = default;
  virtual std::vector<DisplayOutput> displays() = 0;
  // Device names of the displays that currently run in HDR.
  virtual std::set<std::string> hdr_device_names() = 0;
};

// The display order: primary first, then smaller x, smaller y, then id.
bool monitor_order(const MonitorInfo& a, const MonitorInfo& b);

// The listing rules over one source: empty rectangles dropped, names trimmed
// (the id when empty), 60 Hz when the mode reports less than 2, HDR by device
// name, stable-sorted by `monitor_order`. Never fails; may be empty.
std::vector<MonitorInfo> enumerate_monitors(DisplaySource& source);

// The system's displays, queried afresh.
std::vector<MonitorInfo> enumerate_monitors();

}  // namespace kr::engine
