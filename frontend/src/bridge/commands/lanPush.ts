// Sharing a wallpaper with a phone on the local network.
import type { LanPushInfo } from "../../model/types";
import { call, desktopOnly } from "./host";

export const lanPushCommands = {
  startLanPush: (wallpaperId: string): Promise<LanPushInfo> =>
    desktopOnly("start_lan_push", { wallpaperId }, "仅桌面端支持局域网扫码推送壁纸到手机"),

  stopLanPush: async (): Promise<void> => {
    await call("stop_lan_push", {}, () => undefined);
  },
};
