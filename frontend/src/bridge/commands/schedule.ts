// The native side's schedule forecast and solar times.
import type { SchedulePreviewDay, SolarTimes } from "../../model/types";
import { NO_LOCAL, desktopOnly } from "./host";

export const scheduleCommands = {
  upcomingSchedulePreview: (days = 7): Promise<SchedulePreviewDay[]> =>
    desktopOnly("upcoming_schedule_preview", { days }, NO_LOCAL),

  solarTimesToday: (latitude: number, longitude: number): Promise<SolarTimes> =>
    desktopOnly("solar_times_today", { latitude, longitude }, NO_LOCAL),
};
