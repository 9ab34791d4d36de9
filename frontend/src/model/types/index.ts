// The shared records of the front end, by domain.
export type * from "./wallpaper";
export type * from "./schedule";
export type * from "./config";
export type * from "./engine";
export type * from "./library";
export type * from "./online";
