#pragma once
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
};

std::unique_ptr<Opener> make_opener();

}  // namespace kr::app
