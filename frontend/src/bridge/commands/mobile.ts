// Operations of the mobile hosts; on the desktop they answer without a bridge call.
export const mobileCommands = {
  pickAndImportMobileMedia: async (): Promise<null> => null,
  applyAndroidLiveWallpaper: async (): Promise<boolean> => false,
  exportHarmonyWallpaper: async (): Promise<string> => "仅鸿蒙设备支持导出到系统相册",
  setHarmonyImmersive: async (): Promise<void> => undefined,
};
