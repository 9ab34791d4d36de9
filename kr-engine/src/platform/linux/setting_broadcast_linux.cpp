// The desktop here has no window that listens for the system's colour
// messages, so the broadcasts are recorded, a line each, in the desktop
// shell stand-in's folder ("broadcasts", the latest 64 lines).
#include <fmt/format.h>

#include <deque>
#include <fstream>
#include <string>

#include "kr/core/store/data_dirs.hpp"
#include "kr/engine/platform/setting_broadcast.hpp"

namespace kr::engine {

namespace {

constexpr std::size_t kept_lines = 64;

class RecordedSettingBroadcast final : public SettingBroadcast {
 public:
  explicit RecordedSettingBroadcast(std::filesystem::path file) : file_(std::move(file)) {}

  void colorization_color_changed(std::uint32_t colorization, std::chrono::milliseconds timeout) override {
    record(fmt::format("WM_DWMCOLORIZATIONCOLORCHANGED wParam={:#010x} lParam=1 timeout={}", colorization,
                       timeout.count()));
  }
  void setting_changed(std::string_view area, std::chrono::milliseconds timeout) override {
    record(fmt::format("WM_SETTINGCHANGE wParam=0 lParam={} timeout={}", area, timeout.count()));
  }

 private:
  void record(const std::string& line) {
    std::deque<std::string> lines;
    {
      std::ifstream in(file_);
      for (std::string l; std::getline(in, l);) lines.push_back(std::move(l));
    }
    lines.push_back(line);
    while (lines.size() > kept_lines) lines.pop_front();
    std::string text;
    for (const auto& l : lines) text += l + '\n';
    std::error_code ec;
    std::filesystem::create_directories(file_.parent_path(), ec);
    (void)kr::core::write_file_atomic(file_, text);
  }

  std::filesystem::path file_;
};

}  // namespace

std::unique_ptr<SettingBroadcast> make_setting_broadcast() {
  return std::make_unique<RecordedSettingBroadcast>(kr::core::data_dir() / "desktop-shell" / "broadcasts");
}

}  // namespace kr::engine
