// Replaced at build time by the version in package.json (see vite.config.ts),
// which is kept equal to the native project's version.
declare const __KR_VERSION__: string;

/** The program version, as `app_info` reports it. */
export const PROGRAM_VERSION: string = __KR_VERSION__;
