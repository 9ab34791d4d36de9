#pragma once
#include <optional>
#include <string>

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

}  // namespace kr::core
