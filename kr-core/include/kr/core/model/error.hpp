#pragma once
#include <expected>
#include <string>
#include <system_error>
#include <utility>

namespace kr::core {

// A failure as a value. `message` is the text a caller shows or wraps
// ("无法…: {}"); `code` keeps the platform error when there was one, so callers
// can tell access-denied from not-found without parsing text.
struct Error {
  std::string message;
  std::error_code code{};

  Error() = default;
  explicit Error(std::string msg, std::error_code ec = {}) : message(std::move(msg)), code(ec) {}
  static Error from_code(std::error_code ec) { return Error(ec.message(), ec); }
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error(std::move(message))); }
inline std::unexpected<Error> fail(std::error_code ec) { return std::unexpected(Error::from_code(ec)); }

}  // namespace kr::core
