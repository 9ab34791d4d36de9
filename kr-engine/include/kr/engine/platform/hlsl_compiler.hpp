#pragma once
#include <string>
#include <string_view>

#include "kr/core/model/error.hpp"

namespace kr::engine::platform {

enum class ShaderTarget { vs_4_0, ps_4_0 };

// A compiled shader in the form the platform's render device loads. On
// Windows it is D3D bytecode; here it is GLSL ES 3.00 translated from the
// HLSL, with stage inputs and outputs named after their locations (so the
// two stages of a program match) and resources named as in the HLSL.
struct ShaderBlob {
  ShaderTarget target;
  std::string code;
};

// Compiles HLSL (entry point "main") for a shader-model-4 target. Errors are
// "着色器编译失败: {}" with the compiler's messages, trimmed, or
// "着色器编译返回空".
kr::core::Result<ShaderBlob> compile_hlsl(std::string_view source, ShaderTarget target);

}  // namespace kr::engine::platform
