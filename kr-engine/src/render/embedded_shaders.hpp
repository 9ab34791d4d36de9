#pragma once
#include <string_view>

namespace kr::engine {

// The text of kr-engine/shaders/<folder>/<name>.hlsl, built into the library;
// empty for an unknown name.
std::string_view embedded_shader(std::string_view name);

}  // namespace kr::engine
