#pragma once
#include <cstdint>

namespace kr::core::platform {

// The local time zone's offset from UTC, in seconds east of Greenwich, at
// the instant `unix_secs`; 0 when the zone cannot be read.
std::int32_t local_utc_offset_seconds(std::int64_t unix_secs);

}  // namespace kr::core::platform
