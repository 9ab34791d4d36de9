// Update check and the verified download of an update.
import type { UpdateCheckResult, VerifiedDownload } from "../../model/types";
import { NO_LOCAL, desktopOnly, orNull } from "./host";

export const updateCommands = {
  checkForUpdate: (channel = "stable"): Promise<UpdateCheckResult> =>
    desktopOnly("check_for_update", { channel }, NO_LOCAL),

  downloadAndVerifyUpdate: (
    assetUrl: string,
    expectedSha256: string,
    assetName: string,
    launchAfter = true,
    signedManifest?: string | null,
  ): Promise<VerifiedDownload> =>
    desktopOnly(
      "download_and_verify_update",
      { assetUrl, expectedSha256, assetName, signedManifest: orNull(signedManifest), launchAfter },
      "仅桌面客户端支持内置 Ed25519 + SHA-256 校验安装",
    ),
};
