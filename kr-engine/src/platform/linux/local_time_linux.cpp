// The local calendar time through the C library's time-zone rules.
#include <time.h>

#include "kr/engine/scene/widget_overlay.hpp"

namespace kr::engine {

LocalDateTime local_date_time_now() {
  const time_t now = time(nullptr);
  struct tm local {};
  // Fills our own struct, so threads share no buffer; on failure the caller gets a
  // value-initialised LocalDateTime.
  if (localtime_r(&now, &local) == nullptr) return {};
  // tm counts years from 1900 and months from 0: 124 and 0 become 2024 and 1. The weekday stays 0
  // for Sunday.
  return LocalDateTime{local.tm_year + 1900,
                       static_cast<std::uint32_t>(local.tm_mon + 1),
                       static_cast<std::uint32_t>(local.tm_mday),
                       static_cast<std::uint32_t>(local.tm_wday),
                       static_cast<std::uint32_t>(local.tm_hour),
                       static_cast<std::uint32_t>(local.tm_min),
                       static_cast<std::uint32_t>(local.tm_sec)};
}

}  // namespace kr::engine
