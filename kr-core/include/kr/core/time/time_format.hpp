#pragma once
#include <cstdint>
#include <string>

namespace kr::core {

// RFC 3339 text of a UTC time: date "T" time, a fraction of 3, 6 or 9 digits
// only when the sub-second part is not zero, and the offset as "+00:00".
std::string format_rfc3339(std::int64_t unix_seconds, std::int32_t nanos);
std::string format_rfc3339_now();

}  // namespace kr::core
