#pragma once
#include <filesystem>
#include <memory>

#include "kr/core/model/error.hpp"
#include "kr/core/platform/files.hpp"

namespace kr::app {

// A picture file the lock screen opened, ready to be set.
struct LockScreenImage {
  std::filesystem::path path;
  kr::core::platform::File file;
};

// The session's lock-screen picture, in the platform's two steps: the file is
// opened first (a picture that cannot be read fails there), then set. Here a
// stand-in keeps its own copy of the picture in the data folder's
// desktop-shell folder ("lock-screen" + the picture's extension); where the
// desktop has a screensaver picture setting (GNOME's), it is pointed at that
// copy too.
class LockScreen {
 public:
  virtual ~LockScreen() = default;
  virtual kr::core::Result<LockScreenImage> open_image(const std::filesystem::path& image) = 0;
  virtual kr::core::Result<void> set_image(LockScreenImage image) = 0;
};

std::unique_ptr<LockScreen> make_lock_screen();

}  // namespace kr::app
