#include "kr/engine/lighting/accent.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "kr/core/model/color.hpp"
#include "kr/core/model/text.hpp"
#include "kr/engine/runtime/log.hpp"

namespace kr::engine {

namespace {

// The value of a run of hexadecimal digits (no sign, no prefix), or none.
std::optional<std::uint8_t> hex_value(std::string_view digits) {
  std::uint8_t value = 0;
  const char* end = digits.data() + digits.size();
  const auto [stop, ec] = std::from_chars(digits.data(), end, value, 16);
  if (ec != std::errc{} || stop != end) return std::nullopt;
  return value;
}

std::uint32_t colorref(std::uint32_t r, std::uint32_t g, std::uint32_t b) { return r | (g << 8) | (b << 16); }

bool names_regular_file(const std::filesystem::path& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

// The stored text itself (lower-cased) when it reads as a colour.
std::optional<std::string> stored_color(std::string_view text) {
  if (!kr::core::parse_hex_color(text)) return std::nullopt;
  return kr::core::ascii_lower(text);
}

std::optional<std::string> shader_accent(const kr::core::ShaderConfig& shader) {
  if (auto a = stored_color(shader.color_a)) return a;
  return stored_color(shader.color_b);
}

// A quarter of the first background colour, half of the second and a quarter
// of the particles' colour (the second again when that one is unreadable).
// The first colour alone never counts: a scene is mostly its second colour.
std::optional<std::string> scene_accent(const kr::core::SceneConfig& scene) {
  const auto a = kr::core::parse_hex_color(scene.background_color_a);
  const auto b = kr::core::parse_hex_color(scene.background_color_b);
  if (a && b) {
    const kr::core::Rgb c = kr::core::parse_hex_color(scene.particles.color).value_or(*b);
    const auto blend = [](std::uint8_t x, std::uint8_t y, std::uint8_t z) {
      const float v = 0.25f * static_cast<float>(x) + 0.5f * static_cast<float>(y) + 0.25f * static_cast<float>(z);
      return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f));
    };
    return kr::core::format_hex_color({blend(a->r, b->r, c.r), blend(a->g, b->g, c.g), blend(a->b, b->b, c.b)});
  }
  if (b) return kr::core::ascii_lower(scene.background_color_b);
  return std::nullopt;
}

}  // namespace

// kr-core's parse_hex_color refuses a text with any bad digit; this reader
// keeps the good channels, so it only shares the blank rule with it.
std::uint32_t hex_to_colorref(std::string_view text) {
  std::string_view s = kr::core::trim_white_space(text);
  while (!s.empty() && s.front() == '#') s.remove_prefix(1);
  if (s.size() == 6) {
    return colorref(hex_value(s.substr(0, 2)).value_or(0x1E), hex_value(s.substr(2, 2)).value_or(0x29),
                    hex_value(s.substr(4, 2)).value_or(0x3B));
  }
  if (s.size() == 3) {
    const auto digit = [&](std::size_t i, std::uint8_t fallback) {
      return static_cast<std::uint32_t>(hex_value(s.substr(i, 1)).value_or(fallback)) * 17;
    };
    return colorref(digit(0, 1), digit(1, 2), digit(2, 3));
  }
  return kFallbackColorref;
}

std::optional<std::string> dominant_color_of_image(const std::filesystem::path& path, const ImageOpener& open) {
  if (!names_regular_file(path)) return std::nullopt;
  auto decoder = open(path);
  if (!decoder || *decoder == nullptr) return std::nullopt;
  const PixelSize size = (*decoder)->size();
  if (size.width == 0 || size.height == 0) return std::nullopt;
  // Whatever the picture's size, the analysis looks at 576 pixels; the shape
  // is not kept.
  auto sample = (*decoder)->scale_region({0, 0, size.width, size.height}, {32, 18});
  if (!sample) return std::nullopt;
  return kr::core::dominant_color(sample->pixels);
}

std::string wallpaper_accent_hex(const kr::core::WallpaperItem& item, const ImageOpener& open) {
  using kr::core::WallpaperKind;
  if (item.kind == WallpaperKind::image && names_regular_file(item.path)) {
    if (auto c = dominant_color_of_image(item.path, open)) return std::move(*c);
  }
  if (item.thumbnail) {
    if (auto c = dominant_color_of_image(*item.thumbnail, open)) return std::move(*c);
  }
  if (item.kind == WallpaperKind::shader && item.shader) {
    if (auto c = shader_accent(*item.shader)) return std::move(*c);
  }
  if (item.kind == WallpaperKind::scene && item.scene) {
    if (auto c = scene_accent(*item.scene)) return std::move(*c);
  }
  return std::string(kDefaultAccent);
}

WindowsAccentValues windows_accent_values(std::string_view accent) {
  const std::uint32_t c = hex_to_colorref(accent);
  const std::uint32_t r = c & 0xFF, g = (c >> 8) & 0xFF, b = (c >> 16) & 0xFF;
  return {0xFF000000 | c, 0xC4000000 | r << 16 | g << 8 | b};
}

kr::core::Result<void> apply_windows_accent_color(std::string_view accent, const kr::core::RegistryStore& registry,
                                                  SettingBroadcast& broadcast) {
  using kr::core::registry_dwm_key;
  // Opening the key: a store that cannot be read is the only failure, and
  // then nothing is written.
  if (auto opened = registry.get(registry_dwm_key, "AccentColor"); !opened) {
    return kr::core::fail(fmt::format("打开 Windows DWM 注册表项失败: {}", opened.error().message));
  }
  const WindowsAccentValues v = windows_accent_values(accent);
  (void)registry.set(registry_dwm_key, "AccentColor", kr::core::RegistryValue(v.accent_color));
  (void)registry.set(registry_dwm_key, "ColorizationColor", kr::core::RegistryValue(v.colorization_color));
  (void)registry.set(registry_dwm_key, "ColorizationAfterglow", kr::core::RegistryValue(v.colorization_color));
  constexpr std::chrono::milliseconds per_window{150};
  broadcast.colorization_color_changed(v.colorization_color, per_window);
  broadcast.setting_changed("ImmersiveColorSet", per_window);
  log_info(log_target::desktop, "已同步 Windows 系统强调色: {}", accent);
  return {};
}

kr::core::Result<void> apply_windows_accent_color(std::string_view accent) {
  return apply_windows_accent_color(accent, kr::core::RegistryStore(), *make_setting_broadcast());
}

}  // namespace kr::engine
