#include "platform/linux/x11/x11_desktop.hpp"

#include <fstream>

#include <fmt/format.h>

namespace kr::engine::linux_x11 {

namespace {

std::string_view style_name(kr::core::TaskbarStyle style) {
  switch (style) {
    case kr::core::TaskbarStyle::system:
      return "system";
    case kr::core::TaskbarStyle::transparent:
      return "transparent";
    case kr::core::TaskbarStyle::acrylic:
      return "acrylic";
    case kr::core::TaskbarStyle::blur:
      return "blur";
    case kr::core::TaskbarStyle::solid:
      return "solid";
  }
  return "system";
}

}  // namespace

void FileTaskbarLook::apply_taskbar_look(kr::core::TaskbarStyle style, std::string_view color, float opacity) {
  // `system` puts back the look from before the first change: the stand-in
  // taskbar's own look is always the system one.
  const std::string text = style == kr::core::TaskbarStyle::system
                               ? std::string("style=system\n")
                               : fmt::format("style={}\ncolor={}\nopacity={:.2f}\n", style_name(style), color, opacity);
  if (text == last_written_) return;  // the tick re-applies every second
  std::error_code ec;
  std::filesystem::create_directories(file_.parent_path(), ec);
  const auto tmp = std::filesystem::path(file_.string() + ".tmp");
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out || !out.write(text.data(), static_cast<std::streamsize>(text.size())).flush()) return;
  }
  std::filesystem::rename(tmp, file_, ec);
  if (!ec) last_written_ = text;
}

void FileTaskbarLook::forget_saved_taskbar_state() { last_written_.clear(); }

}  // namespace kr::engine::linux_x11
