#pragma once
#include <string_view>

#include "kr/core/model/config.hpp"

namespace kr::core {

// Copies the first profile with this id into the configuration in force
// (layout, assignments, audio, volume, icons, taskbar look, active playlist
// when the profile has one) and records it as the active profile. False,
// with nothing changed, when no profile has the id.
bool apply_profile(Config& config, std::string_view profile_id);

}  // namespace kr::core
