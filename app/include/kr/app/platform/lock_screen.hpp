#pragma once
#include <filesystem>
#include <memory>

#include "kr/core/model/error.hpp"

namespace kr::app {

// The session's lock-screen picture. Here a stand-in keeps its own copy of
// the picture in the data folder's desktop-shell folder
// ("lock-screen" + the picture's extension); where the desktop has a
// screensaver picture setting (GNOME's), it is pointed at that copy too.
class LockScreen {
 public:
  virtual ~LockScreen() = default;
  virtual kr::core::Result<void> set_image(const std::filesystem::path& image) = 0;
};

std::unique_ptr<LockScreen> make_lock_screen();

}  // namespace kr::app
