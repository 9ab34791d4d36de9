/*
 * The default shader configuration is whatever an empty-braced ShaderConfig holds.
 */
#include "kr/core/shader_config.hpp"

namespace kr::core {

ShaderConfig default_shader_config() { return ShaderConfig{}; }

}  // namespace kr::core
