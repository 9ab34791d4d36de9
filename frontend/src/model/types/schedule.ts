// Playlists, schedule rules and solar times.
import type { FitMode } from "./wallpaper";

export type RuleTrigger =
  | { triggerType: "exactDate"; year: number; month: number; day: number }
  | { triggerType: "annualDate"; month: number; day: number }
  | { triggerType: "monthlyDay"; day: number }
  | { triggerType: "weekdays"; days: number[] };

export interface ScheduleRule {
  id: string;
  name: string;
  enabled: boolean;
  trigger: RuleTrigger;
  allDay: boolean;
  startHhmm: string;
  endHhmm: string;
  wallpaperId: string;
  monitorId: string;
  fit?: FitMode | null;
}

export interface SolarSlots {
  enabled: boolean;
  latitude: number;
  longitude: number;
  city: string;
  dawnWallpaperId?: string | null;
  dayWallpaperId?: string | null;
  duskWallpaperId?: string | null;
  nightWallpaperId?: string | null;
}

export interface ScheduleConfig {
  rulesEnabled: boolean;
  rules: ScheduleRule[];
  solar: SolarSlots;
  playlistEnabled: boolean;
  activePlaylistId?: string | null;
  rotateOnStartup: boolean;
  rotateOnUnlock: boolean;
  [key: string]: unknown;
}

export interface Playlist {
  id: string;
  name: string;
  wallpaperIds: string[];
  intervalSecs: number;
  shuffle: boolean;
}

export interface SolarTimes {
  dawnMins: number;
  sunriseMins: number;
  sunsetMins: number;
  duskMins: number;
  currentPhase: string;
}

export interface SchedulePreviewDay {
  year: number;
  month: number;
  day: number;
  weekday: number;
  activeRuleLabel: string | null;
  wallpaperId: string | null;
  matchedRuleId: string | null;
  matchedRuleSource: string;
}
