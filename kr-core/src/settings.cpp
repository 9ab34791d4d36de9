/*
 * The default settings are whatever an empty-braced Settings holds.
 */
#include "kr/core/settings.hpp"

namespace kr::core {

Settings default_settings() { return Settings{}; }

}  // namespace kr::core
