#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kr/core/model/error.hpp"
#include "kr/core/model/library.hpp"
#include "kr/core/store/registry.hpp"
#include "kr/engine/image/image.hpp"
#include "kr/engine/platform/setting_broadcast.hpp"

namespace kr::engine {

// "#1e293b", the colour every unreadable colour text falls back to.
inline constexpr std::uint32_t kFallbackColorref = 0x003B291E;
inline constexpr std::string_view kDefaultAccent = "#1e293b";

// A colour text read leniently into a Windows COLORREF (0x00BBGGRR): blanks
// around and leading '#' are dropped; six hexadecimal digits give the three
// channels, three give d x 17 each; a digit pair (or digit) that is not
// hexadecimal takes that channel of a fallback (1e 29 3b for pairs, 1 2 3
// for single digits); any other length gives kFallbackColorref. Never fails.
std::uint32_t hex_to_colorref(std::string_view text);

// The dominant colour ("#rrggbb") of a picture file, read from the picture
// scaled to exactly 32 x 18 pixels; none when the file is missing, cannot be
// decoded or has no pixel opaque enough.
std::optional<std::string> dominant_color_of_image(const std::filesystem::path& path,
                                                   const ImageOpener& open = create_wic_decoder);

// The wallpaper's accent colour text. The first source that yields a colour
// wins: an image's own file, the thumbnail, a shader's colours, a blend of a
// scene's colours; else kDefaultAccent. Colours taken from a shader or scene
// text keep that text (lower-cased): every reader parses it again. Never fails.
std::string wallpaper_accent_hex(const kr::core::WallpaperItem& item, const ImageOpener& open = create_wic_decoder);

// The system accent values for a colour text: "AccentColor" 0xFFBBGGRR,
// "ColorizationColor" and "ColorizationAfterglow" 0xC4RRGGBB.
struct WindowsAccentValues {
  std::uint32_t accent_color = 0;
  std::uint32_t colorization_color = 0;
};
WindowsAccentValues windows_accent_values(std::string_view accent);

// Makes the accent the system's accent colour: the three values under the
// DWM key of `registry`, then the colorization and setting-change
// broadcasts. Fails only when the key cannot be opened ("打开 Windows DWM
// 注册表项失败: {}"); a failing value write or broadcast is not reported.
kr::core::Result<void> apply_windows_accent_color(std::string_view accent, const kr::core::RegistryStore& registry,
                                                  SettingBroadcast& broadcast);
// The same on the user's registry and this system's broadcast.
kr::core::Result<void> apply_windows_accent_color(std::string_view accent);

}  // namespace kr::engine
