/*
 * Supplies the default shader configuration and parses an optional one from a JSON value.
 */
#include "kr/core/model/shader_config.hpp"

namespace kr::core {

ShaderConfig default_shader_config() { return ShaderConfig{}; }

Result<std::optional<ShaderConfig>> shader_config_from_value(const json::Value& v) {
  return from_json_value<std::optional<ShaderConfig>>(v);
}

}  // namespace kr::core
