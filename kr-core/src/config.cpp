/*
 * Hands out a value-initialised Config, so the defaults are the type's own.
 */
#include "kr/core/config.hpp"

namespace kr::core {

Config default_config() { return Config{}; }

}  // namespace kr::core
