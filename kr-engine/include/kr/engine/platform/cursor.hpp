#pragma once
#include <optional>

#include "kr/engine/desktop/geometry.hpp"

namespace kr::engine::platform {

// The pointer's position in screen pixels; none when it cannot be read.
std::optional<ScreenPoint> cursor_position();

}  // namespace kr::engine::platform
