import { describe, expect, it } from "vitest";
import { defaultConfig } from "../../model/config";
import type { Config, WallpaperItem } from "../../model/types";
import { testItem } from "../../testing/mainWindow";
import {
  UNSORTED,
  cleanTag,
  filterItems,
  importToast,
  inUseIds,
  snapshotName,
  sortItems,
  transcodeTarget,
  withAddedToFolder,
  withAddedToPlaylist,
  withRemoved,
  withTag,
} from "./model";

// no thumbnail: these rules never draw
const item = (id: string, over: Partial<WallpaperItem> = {}) => testItem(id, { thumbnail: null, ...over });

const items = [
  item("a", { title: "Sea Sunset", codec: "HEVC", tags: ["Beach"], width: 3840, height: 2160, lastUsedAt: "2026-12-03" }),
  item("b", { title: "雪山", kind: "image", favorite: true, width: 7680, height: 4320 }),
  item("c", { title: "Aurora", kind: "shader", tags: ["night"], lastUsedAt: "2026-12-09" }),
  item("d", { title: "阿里山", kind: "scene", favorite: true }),
];
const folders = [{ id: "f1", name: "One", wallpaperIds: ["a", "c"] }];

describe("library filter", () => {
  const cases: Array<[string, Partial<Parameters<typeof filterItems>[2]>, string[]]> = [
    ["everything", {}, ["a", "b", "c", "d"]],
    ["codec text, any case", { search: "hevc" }, ["a"]],
    ["tags and titles, any case, trimmed", { search: "  NIGHT " }, ["c"]],
    ["title", { search: "sea" }, ["a"]],
    ["favourites", { kindFilter: "favorite" }, ["b", "d"]],
    ["one kind", { kindFilter: "shader" }, ["c"]],
    ["a folder", { folderFilter: "f1" }, ["a", "c"]],
    ["items in no folder", { folderFilter: UNSORTED }, ["b", "d"]],
    ["a folder that is gone shows all", { folderFilter: "gone" }, ["a", "b", "c", "d"]],
    ["folder and kind together", { folderFilter: "f1", kindFilter: "video" }, ["a"]],
  ];
  it.each(cases)("%s", (_, filter, expected) => {
    const got = filterItems(items, folders, { kindFilter: "all", search: "", folderFilter: "__all__", ...filter });
    expect(got.map((w) => w.id)).toEqual(expected);
  });
});

describe("library sort", () => {
  const cases: Array<[Parameters<typeof sortItems>[1], string[]]> = [
    ["newest", ["a", "b", "c", "d"]],
    ["recent", ["c", "a", "b", "d"]],
    ["resolution", ["b", "a", "c", "d"]],
    ["favorite", ["b", "d", "a", "c"]],
    // zh-CN order: Chinese titles by their reading (阿 a, 雪 xue), before Latin ones
    ["title", ["d", "b", "c", "a"]],
  ];
  it.each(cases)("%s", (sort, expected) => {
    expect(sortItems(items, sort).map((w) => w.id)).toEqual(expected);
  });

  it("never reorders the library itself", () => {
    const copy = [...items];
    sortItems(items, "resolution");
    expect(items).toEqual(copy);
  });
});

describe("import report toast", () => {
  const added = (n: number) => Array.from({ length: n }, (_, i) => item(`n${i}`));
  const cases: Array<[string, number, number, number, string, boolean]> = [
    ["two added, one duplicate", 2, 1, 0, "已导入 2 个壁纸，跳过重复 1 个", false],
    ["every file failed", 0, 0, 3, "失败 3 个", true],
    ["some failed, some added", 1, 0, 2, "已导入 1 个壁纸，失败 2 个", false],
    ["nothing at all", 0, 0, 0, "未导入新文件", false],
    ["only duplicates", 0, 2, 0, "跳过重复 2 个", false],
  ];
  it.each(cases)("%s", (_, nAdded, skipped, nErrors, msg, error) => {
    const errors = Array.from({ length: nErrors }, (_, i) => `bad ${i}`);
    expect(importToast({ added: added(nAdded), skipped, errors })).toEqual({ msg, error });
  });
});

describe("small rules", () => {
  it.each([
    [4320, 2160],
    [2161, 2160],
    [2160, 1080],
    [1080, 1080],
  ])("a %i-line video is optimised to %i lines", (height, target) => {
    expect(transcodeTarget({ height })).toBe(target);
  });

  it.each([
    ["a/b:c", "a_b_c"],
    ['x\\y*z?"<>|', "x_y_z_____"],
    ["", "korvendal-snapshot"],
    ["海边", "海边"],
  ])("snapshot name of %j is %j", (title, name) => {
    expect(snapshotName(title)).toBe(name);
  });

  it.each([
    ["  #night ", "night"],
    ["##two", "#two"],
    ["   ", ""],
  ])("tag %j is cleaned to %j", (text, tag) => {
    expect(cleanTag(text)).toBe(tag);
  });

  it("counts assignments and the engine's monitors as in use", () => {
    const config = { ...defaultConfig(), assignments: [{ monitorId: "*", wallpaperId: "a", fit: "cover" as const }] };
    const status = {
      paused: false,
      activeRule: null,
      iconsHidden: false,
      policyNote: null,
      monitors: [{ wallpaperId: "b" }, { wallpaperId: "" }, { wallpaperId: null }] as never,
    };
    expect([...inUseIds(config, status)].sort()).toEqual(["a", "b"]);
  });
});

describe("batch changes", () => {
  function library(): Config {
    const c = defaultConfig();
    return {
      ...c,
      wallpapers: [item("x", { builtin: true }), item("y"), item("z"), item("w")],
      assignments: [
        { monitorId: "A", wallpaperId: "y", fit: "cover" },
        { monitorId: "B", wallpaperId: "w", fit: "cover" },
      ],
      schedule: {
        ...c.schedule,
        rules: [
          { id: "r1", name: "r1", enabled: true, trigger: { triggerType: "weekdays", days: [1] }, allDay: true, startHhmm: "00:00", endHhmm: "23:59", wallpaperId: "z", monitorId: "*" },
          { id: "r2", name: "r2", enabled: true, trigger: { triggerType: "weekdays", days: [2] }, allDay: true, startHhmm: "00:00", endHhmm: "23:59", wallpaperId: "w", monitorId: "*" },
        ],
        solar: { ...c.schedule.solar, dayWallpaperId: "y" },
      },
      playlists: [{ id: "p", name: "P", wallpaperIds: ["x", "y", "w"], intervalMins: 10, shuffle: false } as never],
      folders: [{ id: "f", name: "F", wallpaperIds: ["y", "z"] }],
    };
  }

  it("removal drops items, their assignments, rules and playlist entries, and nothing else", () => {
    const next = withRemoved(library(), ["y", "z"]);
    expect(next.wallpapers.map((w) => w.id)).toEqual(["x", "w"]);
    expect(next.assignments.map((a) => a.wallpaperId)).toEqual(["w"]);
    expect(next.schedule.rules.map((r) => r.id)).toEqual(["r2"]);
    expect(next.playlists[0].wallpaperIds).toEqual(["x", "w"]);
    expect(next.folders[0].wallpaperIds).toEqual(["y", "z"]);
    expect(next.schedule.solar.dayWallpaperId).toBe("y");
  });

  it("a playlist gains only the ids it lacks, in selection order", () => {
    const next = withAddedToPlaylist(library(), "p", ["z", "y", "a", "z"]);
    expect(next.playlists[0].wallpaperIds).toEqual(["x", "y", "w", "z", "a"]);
  });

  it("a folder keeps its ids first and gains the new ones without duplicates", () => {
    const next = withAddedToFolder(library(), "f", ["w", "y", "x"]);
    expect(next.folders[0].wallpaperIds).toEqual(["y", "z", "w", "x"]);
  });

  it("a tag is added once per item", () => {
    const start = library();
    start.wallpapers[1].tags = ["keep"];
    const once = withTag(start, ["y", "z"], "keep");
    expect(once.wallpapers.map((w) => w.tags)).toEqual([[], ["keep"], ["keep"], []]);
  });
});
