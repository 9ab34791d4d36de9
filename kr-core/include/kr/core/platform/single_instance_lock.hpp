#pragma once
#include <optional>
#include <string_view>

#include "kr/core/model/error.hpp"
#include "kr/core/platform/files.hpp"
#include "kr/core/platform/private_folder.hpp"

namespace kr::core::platform {

// A lock that one process of this user holds at a time, by name: the
// engine's and the UI's single-instance guards. It is released when the
// holder is destroyed or its process ends, however it ends, so a holder that
// died never blocks the next start.
class SingleInstanceLock {
 public:
  // Takes the lock `name` in `folder` without waiting; nullopt when another
  // process holds it. The lock's file is made inside the checked folder,
  // never through a link.
  static Result<std::optional<SingleInstanceLock>> try_acquire(const PrivateFolder& folder, std::string_view name);

 private:
  explicit SingleInstanceLock(File file) : file_(std::move(file)) {}
  File file_;
};

}  // namespace kr::core::platform
