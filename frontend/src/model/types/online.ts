// Replies of the online services: sharing, catalog, updates, account, feedback.
import type { SceneConfig, ShaderConfig, WallpaperKind } from "./wallpaper";

export interface LanPushInfo {
  shareUrl: string;
  fileUrl: string;
  lanIp: string;
  token: string;
  fileName: string;
  fileSize: number;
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

/** How far an installer download has come; bytesTotal is 0 when the server did not say. */
export interface UpdateDownloadProgress {
  bytesDone: number;
  bytesTotal: number;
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
