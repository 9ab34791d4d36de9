// The configuration document and the command replies, as the native side
// writes them (JSON key names are the field names).

export type WallpaperKind = "video" | "image" | "shader" | "scene" | "web";
export type FitMode = "cover" | "contain" | "stretch" | "center";
export type LayoutMode = "clone" | "perMonitor" | "span";
export type TransitionStyle = "fade" | "slide" | "zoom" | "none";
export type BatteryMode = "keep" | "reduce30" | "pause";
export type TaskbarStyle = "system" | "transparent" | "acrylic" | "blur" | "solid";
export type UiTheme = "dark" | "light" | "eyecare" | "system";
export type ShaderPreset =
  | "aurora"
  | "clouds"
  | "rainwindow"
  | "nebula"
  | "ocean"
  | "cybergrid"
  | "silk"
  | "spectrum";
export type ParticleKind = "none" | "snow" | "rain" | "fireflies" | "stars" | "sakura" | "embers";
export type WidgetPosition = "center" | "topLeft" | "topRight" | "bottomLeft" | "bottomRight";
export type MotionEffect = "waterRipple" | "windSway" | "breathingGlow" | "depthFloat";

export interface WallpaperAdjustments {
  playbackRate: number;
  brightness: number;
  contrast: number;
  saturation: number;
  hueShift: number;
  vignette: number;
  zoom: number;
  offsetX: number;
  offsetY: number;
  flipH: boolean;
  flipV: boolean;
  muteOverride?: boolean | null;
  volumeOverride?: number | null;
}

export interface MediaVariant {
  label: string;
  width: number;
  height: number;
  path: string;
  codec?: string | null;
}

export interface ShaderConfig {
  preset: ShaderPreset;
  customGlsl?: string | null;
  customHlsl?: string | null;
  speed: number;
  intensity: number;
  audioReactive: boolean;
  mouseParallax: boolean;
  colorA: string;
  colorB: string;
  colorC: string;
}

export interface SceneLayer {
  imagePath?: string | null;
  depth: number;
  opacity: number;
  scale: number;
}

export interface ParticleConfig {
  kind: ParticleKind;
  count: number;
  speed: number;
  size: number;
  color: string;
  wind: number;
  audioPulse: boolean;
}

export interface WidgetConfig {
  showClock: boolean;
  clock24h: boolean;
  showDate: boolean;
  showSpectrum: boolean;
  showCountdown: boolean;
  countdownTitle: string;
  countdownDate: string;
  showSystemStats: boolean;
  showMediaCard: boolean;
  greeting: string;
  position: WidgetPosition;
  opacity: number;
}

export interface MotionRegion {
  x: number;
  y: number;
  radius: number;
  effect: MotionEffect;
  strength: number;
}

export interface PhotoMotionConfig {
  enabled: boolean;
  speed: number;
  strength: number;
  regions: MotionRegion[];
}

export interface SceneConfig {
  backgroundColorA: string;
  backgroundColorB: string;
  backgroundImage?: string | null;
  parallaxStrength: number;
  layers: SceneLayer[];
  particles: ParticleConfig;
  widgets: WidgetConfig;
  photoMotion?: PhotoMotionConfig | null;
}

export interface WallpaperItem {
  id: string;
  title: string;
  path: string;
  kind: WallpaperKind;
  width: number;
  height: number;
  durationMs?: number | null;
  codec?: string | null;
  fps?: number | null;
  addedAt: string;
  thumbnail?: string | null;
  tags: string[];
  favorite: boolean;
  builtin: boolean;
  variants: MediaVariant[];
  shader?: ShaderConfig | null;
  scene?: SceneConfig | null;
  adjustments?: WallpaperAdjustments;
  lastUsedAt?: string | null;
  [key: string]: unknown;
}

export interface Assignment {
  monitorId: string;
  wallpaperId: string;
  fit: FitMode;
}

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

export interface WallpaperProfile {
  id: string;
  name: string;
  layout: LayoutMode;
  assignments: Assignment[];
  audio: boolean;
  volume: number;
  hideDesktopIcons: boolean;
  taskbarStyle: TaskbarStyle;
  taskbarColor: string;
  taskbarOpacity: number;
  activePlaylistId?: string | null;
  createdAt: string;
}

export interface WallpaperFolder {
  id: string;
  name: string;
  color?: string | null;
  wallpaperIds: string[];
}

export interface AppRule {
  id: string;
  process: string;
  condition: "foreground" | "running";
  action: "pause" | "mute" | "keepRunning";
  enabled: boolean;
}

export interface LedSyncConfig {
  enabled: boolean;
  provider: "openRgb" | "razerChroma" | "webhook";
  host: string;
  port: number;
  webhookUrl: string;
  brightness: number;
  smoothing: number;
}

export interface Settings {
  fpsLimit: number;
  audio: boolean;
  volume: number;
  pauseOnFullscreen: boolean;
  pauseOnMaximized: boolean;
  battery: BatteryMode;
  pauseOnBatterySaver: boolean;
  autostart: boolean;
  hdr: boolean;
  mouseParallax: boolean;
  audioReactive: boolean;
  vramBudgetMb: number;
  hideDesktopIcons: boolean;
  autoHideIconsSecs: number;
  taskbarStyle: TaskbarStyle;
  taskbarColor: string;
  taskbarOpacity: number;
  hotkeysEnabled: boolean;
  copyOnImport: boolean;
  uiTheme: UiTheme;
  appRules: AppRule[];
  muteWhenOtherAudio: boolean;
  pauseOnRemoteSession: boolean;
  pausePerMonitor: boolean;
  transitionStyle: TransitionStyle;
  transitionDurationMs: number;
  autoAccentColor: boolean;
  syncWindowsAccent: boolean;
  ledSync: LedSyncConfig;
  lowBatteryPausePercent: number;
  pauseOnHighCpu: boolean;
  highCpuThreshold: number;
  wallpaperDir?: string | null;
  [key: string]: unknown;
}

export interface Config {
  version: number;
  wallpapers: WallpaperItem[];
  layout: LayoutMode;
  assignments: Assignment[];
  settings: Settings;
  playlists: Playlist[];
  schedule: ScheduleConfig;
  profiles: WallpaperProfile[];
  activeProfileId?: string | null;
  folders: WallpaperFolder[];
  [key: string]: unknown;
}

// Command replies.

export interface AppInfo {
  version: string;
  eula: string;
  dataDir: string;
  wallpaperDir: string;
  defaultWallpaperDir: string;
  exeDir: string;
  platform: string;
}

export interface MonitorInfo {
  id: string;
  name: string;
  x: number;
  y: number;
  w: number;
  h: number;
  refreshHz: number;
  primary: boolean;
  hdrSupported: boolean;
}

export interface MonitorStatus extends MonitorInfo {
  wallpaperId: string | null;
  state: string;
  hdrActive: boolean;
}

export interface EngineStatus {
  paused: boolean;
  pausedUntilMs?: number | null;
  activeRule: string | null;
  audioActive?: boolean;
  iconsHidden: boolean;
  policyNote: string | null;
  monitors: MonitorStatus[];
}

export interface AudioSpectrum {
  bands: (number | null)[];
  bass: number;
  mid: number;
  treble: number;
  peak: number;
}

export interface NowPlaying {
  title: string;
  artist: string;
  album: string;
  playing: boolean;
  sourceApp: string;
}

export interface SystemStats {
  cpuPercent: number;
  memPercent: number;
}

export interface DecoderCap {
  codec: string;
  status: string;
  hardware: boolean;
  software: boolean;
}

export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface WallpaperSurface {
  monitorId: string;
  item: WallpaperItem | null;
  fit: FitMode;
  layout: LayoutMode;
  paused: boolean;
  fpsCap: number;
  muted: boolean;
  volume: number;
  mouseParallax: boolean;
  audioReactive: boolean;
  spanBounds?: Rect | null;
  monitorRect?: Rect | null;
}

export interface ImportReport {
  config: Config;
  added: WallpaperItem[];
  skipped: number;
  errors: string[];
}

export interface StorageInfo {
  currentDir: string;
  defaultDir: string;
  exeDir: string;
  isCustom: boolean;
  fellBackFromExeDir: boolean;
  copyOnImport: boolean;
  builtinDir: string;
  mediaDir: string;
  exportsDir: string;
  snapshotsDir: string;
  backupsDir: string;
  studioDir: string;
  fileCount: number;
  totalBytes: number;
  builtinCount: number;
}

export interface SetDirResult {
  config: Config;
  storage: StorageInfo;
  migratedFiles: number;
  updatedItems: number;
}

export interface MissingWallpaper {
  id: string;
  title: string;
  path: string;
}

export interface DuplicateGroup {
  size: number;
  keepId: string;
  ids: string[];
}

export interface LibraryHealthReport {
  checked: number;
  missing: MissingWallpaper[];
  duplicates: DuplicateGroup[];
  duplicateBytes: number;
}

export interface LanPushInfo {
  shareUrl: string;
  fileUrl: string;
  lanIp: string;
  token: string;
  fileName: string;
  fileSize: number;
  title: string;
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

export interface CrashLogEntry {
  fileName: string;
  sizeBytes: number;
  preview: string;
}

export interface RunningApp {
  exe: string;
  title: string;
}

export interface CatalogItem {
  id: string;
  title: string;
  titleEn: string;
  kind: WallpaperKind;
  tags: string[];
  shader?: ShaderConfig | null;
  scene?: SceneConfig | null;
  resolution: string;
  author: string;
  description: string;
  descriptionEn: string;
}

export interface CatalogReply {
  items: CatalogItem[];
  [key: string]: unknown;
}

export interface UpdateCheckResult {
  currentVersion: string;
  latestVersion: string;
  hasUpdate: boolean;
  notes: string;
  publishedAt: string;
  releaseUrl: string;
  assetUrl: string;
  assetName: string;
  assetSize: number;
  assetSha256: string;
  channel: string;
  signatureVerified: boolean;
  signedManifest?: string;
}

export interface VerifiedDownload {
  filePath: string;
  fileName: string;
  sizeBytes: number;
  sha256: string;
  verified: boolean;
  signatureVerified: boolean;
}

export interface AccountStatus {
  loggedIn: boolean;
  sub: string;
  name: string;
  email: string;
  role: string;
}

export interface FeedbackSubmitInput {
  category: string;
  rating: number;
  title: string;
  content: string;
  contact: string;
  includeDiagnostics: boolean;
  diagnosticsSummary?: unknown;
}

export interface FeedbackTicket {
  id: string | number;
  ticket_no: string;
  created_at: string;
  status: string;
  title: string;
  content: string;
  admin_reply?: string | null;
  replied_at?: string | null;
  [key: string]: unknown;
}

export interface FeedbackList {
  items: FeedbackTicket[];
  unread_count: number;
  [key: string]: unknown;
}

/** The studio's save request (`saveCreativeWallpaper`). */
export interface CreativeWallpaperInput {
  id?: string | null;
  title: string;
  kind: "shader" | "scene";
  tags: string[];
  shader?: ShaderConfig | null;
  scene?: SceneConfig | null;
  thumbnailBase64?: string | null;
}
