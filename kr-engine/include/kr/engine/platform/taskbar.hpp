#pragma once
#include <string_view>

#include "kr/core/model/settings.hpp"

namespace kr::engine {

// The taskbar's look as the engine sets it. `system` puts back the state the
// taskbar had before the first change.
class TaskbarLook {
 public:
  virtual ~TaskbarLook() = default;
  virtual void apply_taskbar_look(kr::core::TaskbarStyle style, std::string_view color, float opacity) = 0;
  // Forgets the saved pre-change state (the taskbar was re-created).
  virtual void forget_saved_taskbar_state() = 0;
};

}  // namespace kr::engine
