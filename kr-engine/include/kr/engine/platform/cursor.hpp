#pragma once
#include <array>
#include <cstdint>
#include <optional>

namespace kr::engine::platform {

// The pointer's position in screen pixels; none when it cannot be read.
std::optional<std::array<std::int32_t, 2>> cursor_position();

}  // namespace kr::engine::platform
