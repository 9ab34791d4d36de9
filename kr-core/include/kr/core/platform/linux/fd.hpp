#pragma once
// What every Linux half shares: the descriptor inside the one handle owner
// (`File`), and errno turned into an `Error`.
#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>

#include "kr/core/model/error.hpp"
#include "kr/core/platform/files.hpp"

namespace kr::core::platform {

// The descriptor `file` owns (-1 when it owns none).
inline int fd_of(const File& file) noexcept { return static_cast<int>(file.native()); }

// `err` as an Error: the system's text, and the code for callers that tell
// failures apart (compare it with std::errc values).
inline Error errno_error(int err = errno) { return Error::from_code({err, std::generic_category()}); }

// The same, its text led by what failed: "<what>: <system text>".
inline Error errno_error(std::string_view what, int err = errno) {
  const std::error_code code(err, std::generic_category());
  return Error(std::string(what) + ": " + code.message(), code);
}

inline std::unexpected<Error> fail_errno(int err = errno) { return std::unexpected(errno_error(err)); }
inline std::unexpected<Error> fail_errno(std::string_view what, int err = errno) {
  return std::unexpected(errno_error(what, err));
}

}  // namespace kr::core::platform
