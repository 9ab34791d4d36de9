#pragma once
#include <optional>
#include <string>
#include <tuple>

#include "kr/core/json/json_codec.hpp"
#include "kr/core/model/error.hpp"

namespace kr::core {

// Parameters of a procedural (shader) wallpaper. Preset names and colours are
// stored as given; the renderer decides what an unknown one means.
struct ShaderConfig {
  std::string preset = "aurora";
  std::optional<std::string> custom_glsl;  // run by the page renderer
  std::optional<std::string> custom_hlsl;  // run by the engine under preset "custom"
  float speed = 1.0f;
  float intensity = 1.0f;
  bool audio_reactive = true;
  bool mouse_parallax = true;
  std::string color_a = "#38bdf8";
  std::string color_b = "#818cf8";
  std::string color_c = "#060b16";

  friend bool operator==(const ShaderConfig&, const ShaderConfig&) = default;
};

ShaderConfig default_shader_config();

// The value reader of an optional shader record (a command's `shader`
// argument): null gives none.
Result<std::optional<ShaderConfig>> shader_config_from_value(const json::Value& v);

}  // namespace kr::core

template <>
struct kr::core::json::Describe<kr::core::ShaderConfig> {
  using T = ShaderConfig;
  static constexpr std::string_view name = "ShaderConfig";
  static constexpr auto fields = std::tuple{
      field("preset", &T::preset),
      field("customGlsl", &T::custom_glsl),
      field("customHlsl", &T::custom_hlsl),
      field("speed", &T::speed),
      field("intensity", &T::intensity),
      field("audioReactive", &T::audio_reactive),
      field("mouseParallax", &T::mouse_parallax),
      field("colorA", &T::color_a),
      field("colorB", &T::color_b),
      field("colorC", &T::color_c),
  };
};
