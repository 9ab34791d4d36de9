#pragma once
// Filled in by the source that embed_icons.cmake generates in the build tree
// from app/icons.
#include <span>

#include "kr/app/ui/app_context.hpp"

namespace kr::app {
// The window icon in its sizes, smallest first.
std::span<const WindowIcon> embedded_window_icons();
}  // namespace kr::app
