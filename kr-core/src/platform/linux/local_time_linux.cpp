#include "kr/core/platform/local_time.hpp"

#include <time.h>

namespace kr::core::platform {

std::int32_t local_utc_offset_seconds(std::int64_t unix_secs) {
  const time_t t = static_cast<time_t>(unix_secs);
  tm local{};
  if (localtime_r(&t, &local) == nullptr) return 0;
  // Real zones lie within a day of UTC; anything else is a broken zone file.
  if (local.tm_gmtoff < -86400 || local.tm_gmtoff > 86400) return 0;
  return static_cast<std::int32_t>(local.tm_gmtoff);
}

}  // namespace kr::core::platform
