#pragma once
#include <filesystem>
#include <memory>
#include <string_view>

#include "kr/core/model/error.hpp"

namespace kr::app {

// True for the addresses the opener hands to the system: http://, https://,
// mailto: and tel: (scheme compared without letter case).
bool is_openable_url(std::string_view url);

// Opens addresses with the system's default handler.
class Opener {
 public:
  virtual ~Opener() = default;
  // Refuses every address that is_openable_url rejects.
  virtual kr::core::Result<void> open_url(std::string_view url) = 0;
  // Shows the file selected in a file-manager window of its folder (or the
  // folder, where the file manager cannot select). Never opens the file.
  virtual kr::core::Result<void> show_in_folder(const std::filesystem::path& file) = 0;
};

std::unique_ptr<Opener> make_opener();

}  // namespace kr::app
