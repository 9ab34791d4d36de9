// The one way the views reach the native side: a single object with one method
// per command, assembled from one client per domain.
import { accountCommands } from "./account";
import { catalogCommands } from "./catalog";
import { configCommands } from "./config";
import { desktopCommands } from "./desktop";
import { engineCommands } from "./engine";
import { lanPushCommands } from "./lanPush";
import { libraryCommands } from "./library";
import { mobileCommands } from "./mobile";
import { packageCommands } from "./packages";
import { scheduleCommands } from "./schedule";
import { systemCommands } from "./system";
import { updateCommands } from "./updates";

export { FEEDBACK_CATEGORIES, FEEDBACK_STATUS_LABELS } from "./account";
export { TELEMETRY_OPTIN_KEY } from "./catalog";
export { detectPlatform, errorText, type Platform } from "./host";
export { localAppInfo } from "./system";
export { PROGRAM_VERSION } from "../../model/version";

export const CommandClient = {
  ...systemCommands,
  ...configCommands,
  ...scheduleCommands,
  ...libraryCommands,
  ...packageCommands,
  ...engineCommands,
  ...desktopCommands,
  ...accountCommands,
  ...catalogCommands,
  ...updateCommands,
  ...lanPushCommands,
  ...mobileCommands,
};

export type CommandClientType = typeof CommandClient;
