// HLSL for the engine's shaders, compiled at run time as the Windows build
// does with D3DCompile: glslang's HLSL front end makes SPIR-V, SPIRV-Cross
// turns that into GLSL ES 3.00 for the GL ES render device.
#include "kr/engine/platform/hlsl_compiler.hpp"

#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>
#include <spirv_cross/spirv_glsl.hpp>

#include <mutex>

namespace kr::engine::platform {

namespace {

// Narrows the half-open range [b, e) from both ends: for "  a\n" b stops at 2 and e at 3, leaving
// "a". In text of white space alone b meets e, and the result is empty.
std::string trimmed(const std::string& text) {
  const auto space = [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; };
  std::size_t b = 0, e = text.size();
  while (b < e && space(text[b])) ++b;
  while (e > b && space(text[e - 1])) --e;
  return text.substr(b, e - b);
}

kr::core::Result<ShaderBlob> compile_failed(const std::string& log) {
  return kr::core::fail("着色器编译失败: " + trimmed(log));
}

// glslang must be initialised before its first shader is made. call_once makes threads that
// compile at the same time wait until that is done.
void ensure_glslang() {
  static std::once_flag once;
  std::call_once(once, [] { glslang::InitializeProcess(); });
}

}  // namespace

namespace {

// Parses and links the HLSL, writes SPIR-V and translates that to GLSL ES. Each step that fails
// returns an error at once; std::bad_alloc passes through to compile_hlsl.
kr::core::Result<ShaderBlob> compile_unguarded(std::string_view source, ShaderTarget target) {
  ensure_glslang();
  // Any target other than vs_4_0 is compiled as a fragment shader.
  const EShLanguage stage = target == ShaderTarget::vs_4_0 ? EShLangVertex : EShLangFragment;
  glslang::TShader shader(stage);
  const char* text = source.data();
  // A string_view need not end in a null character, so the length is passed along.
  const int length = static_cast<int>(source.size());
  shader.setStringsWithLengths(&text, &length, 1);
  shader.setEntryPoint("main");
  shader.setSourceEntryPoint("main");
  shader.setEnvInput(glslang::EShSourceHlsl, stage, glslang::EShClientOpenGL, 100);
  shader.setEnvClient(glslang::EShClientOpenGL, glslang::EShTargetOpenGL_450);
  shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_0);
  shader.setAutoMapBindings(true);
  shader.setAutoMapLocations(true);
  shader.setHlslIoMapping(true);
  const auto messages = static_cast<EShMessages>(EShMsgReadHlsl | EShMsgSpvRules);
  if (!shader.parse(GetDefaultResources(), 100, false, messages)) return compile_failed(shader.getInfoLog());
  // Declared after the shader and so destroyed before it: glslang requires a shader to outlive the
  // program it was added to.
  glslang::TProgram program;
  program.addShader(&shader);
  // mapIO needs a linked program and must run before the SPIR-V is written: it assigns the
  // bindings and locations left open, and the names below are built from those locations.
  if (!program.link(messages) || !program.mapIO()) return compile_failed(program.getInfoLog());
  std::vector<unsigned int> spirv;
  glslang::GlslangToSpv(*program.getIntermediate(stage), spirv);
  if (spirv.empty()) return kr::core::fail("着色器编译返回空");

  try {
    spirv_cross::CompilerGLSL glsl(std::move(spirv));
    spirv_cross::CompilerGLSL::Options options;
    options.version = 300;
    options.es = true;
    options.fragment.default_float_precision = spirv_cross::CompilerGLSL::Options::Highp;
    options.fragment.default_int_precision = spirv_cross::CompilerGLSL::Options::Highp;
    glsl.set_common_options(options);
    // GLSL ES matches stage interfaces by name: name them after locations.
    const auto resources = glsl.get_shader_resources();
    // A vertex output and a fragment input at location 1 both become kr_var1 and so link. Vertex
    // inputs become kr_in0, kr_in1 and so on, fragment outputs kr_out0 onwards.
    for (const auto& in : resources.stage_inputs) {
      const auto loc = glsl.get_decoration(in.id, spv::DecorationLocation);
      glsl.set_name(in.id, (stage == EShLangVertex ? "kr_in" : "kr_var") + std::to_string(loc));
    }
    for (const auto& out : resources.stage_outputs) {
      const auto loc = glsl.get_decoration(out.id, spv::DecorationLocation);
      glsl.set_name(out.id, (stage == EShLangVertex ? "kr_var" : "kr_out") + std::to_string(loc));
    }
    // HLSL keeps textures and samplers apart, while GLSL ES 3.00 has only combined samplers. Each
    // pair used together becomes one, named after its texture. This has to happen before
    // compile().
    glsl.build_combined_image_samplers();
    for (const auto& combined : glsl.get_combined_image_samplers()) {
      glsl.set_name(combined.combined_id, glsl.get_name(combined.image_id));
    }
    return ShaderBlob{target, glsl.compile()};
  } catch (const spirv_cross::CompilerError& e) {
    // SPIRV-Cross reports failure by throwing; callers get it as an ordinary compile error.
    return compile_failed(e.what());
  }
}

}  // namespace

kr::core::Result<ShaderBlob> compile_hlsl(std::string_view source, ShaderTarget target) {
  // The compiler allocates freely; under an address-space limit that fails
  // like any other compile error instead of ending the engine.
  try {
    return compile_unguarded(source, target);
  } catch (const std::bad_alloc&) {
    return compile_failed("out of memory");
  }
}

}  // namespace kr::engine::platform
