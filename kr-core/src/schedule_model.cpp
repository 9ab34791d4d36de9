/*
 * The default schedule is whatever an empty-braced ScheduleConfig holds.
 */
#include "kr/core/schedule_model.hpp"

namespace kr::core {

ScheduleConfig default_schedule() { return ScheduleConfig{}; }

}  // namespace kr::core
