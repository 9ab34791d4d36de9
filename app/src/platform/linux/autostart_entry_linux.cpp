// The XDG autostart folder ($XDG_CONFIG_HOME/autostart, else
// ~/.config/autostart) holds one desktop entry per program.
#include "kr/app/platform/autostart_entry.hpp"

#include <cstdlib>
#include <string>
#include <system_error>

#include "kr/core/store/data_dirs.hpp"

namespace kr::app {

namespace fs = std::filesystem;

namespace {

// An Exec argument: quoted, with the four characters the desktop entry
// format reserves inside quotes escaped, then the backslashes of that
// escaping doubled for the string value the line is. "%" has to be "%%".
kr::core::Result<std::string> exec_argument(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return kr::core::fail("程序路径含有控制字符: " + text);
    if (c == '\\') {
      quoted += "\\\\\\\\";  // one backslash: escaped for the argument, then for the string
      continue;
    }
    if (c == '"' || c == '`' || c == '$') quoted += "\\\\";
    if (c == '%') quoted += '%';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

fs::path autostart_entry_path() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  fs::path base;
  if (config != nullptr && *config == '/') {
    base = config;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    base = fs::path(home) / ".config";
  } else {
    base = ".config";
  }
  return base / "autostart" / "korvendal.desktop";
}

kr::core::Result<void> write_autostart_entry(const fs::path& exe) {
  auto program = exec_argument(exe.string());
  if (!program) return std::unexpected(program.error());
  const fs::path entry = autostart_entry_path();
  std::error_code ec;
  fs::create_directories(entry.parent_path(), ec);
  if (ec) return kr::core::fail(ec);
  const std::string text =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Korvendal\n"
      "Comment=Live wallpapers behind the desktop icons\n"
      "Exec=" +
      *program +
      " --engine\n"
      "Terminal=false\n"
      "NoDisplay=true\n"
      "X-GNOME-Autostart-enabled=true\n";
  return kr::core::write_file_atomic(entry, text);
}

kr::core::Result<void> remove_autostart_entry() {
  std::error_code ec;
  fs::remove(autostart_entry_path(), ec);
  if (ec) return kr::core::fail(ec);
  return {};
}

}  // namespace kr::app
