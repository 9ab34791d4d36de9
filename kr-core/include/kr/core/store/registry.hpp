#pragma once
// The per-user registry values the program sets on Windows (the autostart
// Run value, the screensaver values, the accent colour), kept here in one
// store file of the data folder, `registry.json`:
//
//   {"HKCU\\Control Panel\\Desktop": {"ScreenSaveActive": "1"},
//    "HKCU\\Software\\Microsoft\\Windows\\DWM": {"AccentColor": 4281558783}}
//
// Text values (REG_SZ) are JSON strings, 32-bit values (REG_DWORD) JSON
// integers. Key paths and value names compare without ASCII letter case, as
// the registry's do. Every read and every change takes an exclusive lock on
// the file's ".lock" companion, so both processes may use it at once; a
// change rewrites the file atomically.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "kr/core/model/error.hpp"

namespace kr::core {

// REG_SZ text or a REG_DWORD number.
using RegistryValue = std::variant<std::string, std::uint32_t>;

// The keys the program writes.
inline constexpr std::string_view registry_run_key = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::string_view registry_desktop_key = "HKCU\\Control Panel\\Desktop";
inline constexpr std::string_view registry_dwm_key = "HKCU\\Software\\Microsoft\\Windows\\DWM";

class RegistryStore {
 public:
  // The data folder's registry.json.
  RegistryStore();
  explicit RegistryStore(std::filesystem::path file);

  const std::filesystem::path& file() const { return file_; }

  // The value, or none when the key or the value does not exist. A store
  // file that cannot be read or parsed is an error (it is never replaced
  // by an empty one).
  Result<std::optional<RegistryValue>> get(std::string_view key, std::string_view name) const;
  // Creates the key when missing; replaces the value's data and type.
  Result<void> set(std::string_view key, std::string_view name, const RegistryValue& value) const;
  // True when the value existed and is gone; false when there was none.
  // A key left without values is removed too.
  Result<bool> remove(std::string_view key, std::string_view name) const;

 private:
  std::filesystem::path file_;
};

// The data folder joined with "registry.json".
std::filesystem::path registry_path();

}  // namespace kr::core
