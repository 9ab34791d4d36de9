/*
 * Hands HLSL text to compile_hlsl and searches the GLSL ES source or the error text it gives back,
 * with no render device involved. One test translates a vertex and a pixel shader that must fit
 * together, the other pins how an error message begins and ends.
 */
#include "kr/engine/platform/hlsl_compiler.hpp"

#include <gtest/gtest.h>

namespace kr::engine::platform {
namespace {

TEST(CompileHlsl, TranslatesBothStagesWithMatchingInterfaces) {
  // The corners come from the vertex id alone, with no vertex buffer: ids 0, 1 and 2 give uv (0,
  // 0), (2, 0) and (0, 2), so positions (-1, 1), (3, 1) and (-1, -3), one triangle that covers the
  // whole target.
  const char* vs =
      "struct VSOut { float4 pos : SV_Position; float2 uv : TEXCOORD0; };\n"
      "VSOut main(uint id : SV_VertexID) {\n"
      "  VSOut o; float2 uv = float2((id << 1) & 2, id & 2);\n"
      "  o.uv = uv; o.pos = float4(uv * float2(2, -2) + float2(-1, 1), 0, 1); return o; }\n";
  const char* ps =
      "cbuffer GradeCB : register(b0) { float4 knobs; float4 more[2]; };\n"
      "Texture2D source : register(t0); SamplerState linear_clamp : register(s0);\n"
      "float4 main(float4 pos : SV_Position, float2 uv : TEXCOORD0) : SV_Target {\n"
      "  float acc = 0; for (int i = 0; i < 4; i++) acc += source.SampleLevel(linear_clamp, uv, 0).r;\n"
      "  return float4(frac(acc * knobs.x), lerp(0.0, 1.0, knobs.y), 0, 1); }\n";
  auto v = compile_hlsl(vs, ShaderTarget::vs_4_0);
  auto p = compile_hlsl(ps, ShaderTarget::ps_4_0);
  ASSERT_TRUE(v) << v.error().message;
  ASSERT_TRUE(p) << p.error().message;
  // rfind from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(v->code.rfind("#version 300 es", 0), 0u);
  // The stages meet by name; the constant buffer and texture keep theirs.
  EXPECT_NE(v->code.find("out vec2 kr_var0;"), std::string::npos) << v->code;
  EXPECT_NE(p->code.find("in vec2 kr_var0;"), std::string::npos) << p->code;
  EXPECT_NE(p->code.find("uniform GradeCB"), std::string::npos) << p->code;
  EXPECT_NE(p->code.find("sampler2D source;"), std::string::npos) << p->code;
}

TEST(CompileHlsl, ErrorsCarryTheCompilerMessage) {
  auto r = compile_hlsl("float4 main() : SV_Target { return undefined_thing; }\n", ShaderTarget::ps_4_0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message.rfind("着色器编译失败: ERROR: 0:1: 'undefined_thing' : unknown variable", 0), 0u)
      << r.error().message;
  EXPECT_NE(r.error().message.back(), '\n');
  // Empty source must be an error too, not an empty shader; only the prefix is pinned.
  auto empty = compile_hlsl("", ShaderTarget::vs_4_0);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message.rfind("着色器编译失败: ", 0), 0u);
}

}  // namespace
}  // namespace kr::engine::platform
