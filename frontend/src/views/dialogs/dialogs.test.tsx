import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setLocale } from "../../locale";
import type { LibraryHealthReport, WallpaperAdjustments } from "../../model/types";
import { installFakeBridge, removeFakeBridge, type FakeBridge } from "../../testing/fakeBridge";
import { testConfig, testItem } from "../../testing/mainWindow";
import { SILENT } from "../main/flows";
import { AdjustmentsDialog } from "./AdjustmentsDialog";
import { healthSize, pruneReport } from "./health";
import { LegalDialog } from "./LegalDialog";
import { LibraryHealthDialog } from "./LibraryHealthDialog";
import { PrivacyNotice } from "./PrivacyNotice";

vi.mock("../../render/WallpaperStage", () => ({
  WallpaperStage: (p: { item: { adjustments?: unknown } }) => (
    <div data-testid="stage" data-adjustments={JSON.stringify(p.item.adjustments)} />
  ),
}));

const STATS = { cpuPercent: 0, memPercent: 0 };

describe("adjustments dialog", () => {
  function open(over: Partial<ReturnType<typeof testItem>> = {}) {
    const onSave = vi.fn(async (_id: string, _a: WallpaperAdjustments) => {});
    const onClose = vi.fn();
    render(
      <AdjustmentsDialog
        locale="zh"
        item={testItem("v", { title: "海", ...over })}
        spectrum={SILENT}
        sysStats={STATS}
        onClose={onClose}
        onSave={onSave}
      />,
    );
    const saved = async () => {
      await act(async () => {
        fireEvent.click(screen.getByRole("button", { name: "保存并生效" }));
      });
      return onSave.mock.calls[0][1];
    };
    return { onSave, onClose, saved };
  }

  it("starts neutral for an item without adjustments and shows the values as labelled", () => {
    open();
    for (const label of ["播放倍速: 1.00x", "画面亮度: 100%", "色相微调: 0°", "构图缩放: 100%", "水平偏移: 0%"]) {
      expect(screen.getByText(label)).toBeTruthy();
    }
    expect(screen.getByRole("dialog").getAttribute("aria-labelledby")).toBe("adjust-title");
    expect(screen.getByText("画面调色、构图与倍速 · 海")).toBeTruthy();
  });

  it("lays presets over the working copy: cinema, then slow motion", async () => {
    const { saved } = open();
    fireEvent.click(screen.getByRole("button", { name: "电影浓郁" }));
    fireEvent.click(screen.getByRole("button", { name: "0.5x 舒缓慢放" }));
    const a = await saved();
    expect(a).toMatchObject({ brightness: 0.94, contrast: 1.18, saturation: 1.24, vignette: 0.28, playbackRate: 0.5 });
  });

  it.each([
    ["reset after mute drops the override", ["独立静音", "恢复默认"], undefined, undefined],
    ["the original preset keeps the mute", ["独立静音", "标准原画"], true, undefined],
    ["custom volume starts at 0.6", ["独立开启"], false, 0.6],
    ["follow global removes both", ["独立开启", "跟随全局"], undefined, undefined],
  ])("sound policy: %s", async (_, clicks, mute, volume) => {
    const { saved } = open({ adjustments: { brightness: 0.9 } as WallpaperAdjustments });
    for (const name of clicks) fireEvent.click(screen.getByRole("button", { name }));
    const a = await saved();
    expect(a.muteOverride).toBe(mute);
    expect(a.volumeOverride).toBe(volume);
  });

  it("shows no sound policy for an image", () => {
    open({ kind: "image" });
    expect(screen.queryByText("单壁纸声音策略")).toBeNull();
  });

  it("previews the working copy, flips, and saves only on the save button", async () => {
    const { onSave, onClose, saved } = open();
    fireEvent.change(screen.getByLabelText(/画面亮度/), { target: { value: "1.2" } });
    fireEvent.click(screen.getByRole("button", { name: "水平镜像" }));
    expect(JSON.parse(screen.getByTestId("stage").dataset.adjustments!)).toMatchObject({ brightness: 1.2, flipH: true });
    expect(onSave).not.toHaveBeenCalled();
    const a = await saved();
    expect(a).toMatchObject({ brightness: 1.2, flipH: true, flipV: false });
    expect(onClose).toHaveBeenCalled();
  });
});

describe("library health", () => {
  it.each([
    [1536, "1.5 KB"],
    [153600, "150 KB"],
    [0, "0 B"],
    [-5, "0 B"],
    [Number.NaN, "0 B"],
    [512, "512 B"],
    [5 * 1024 ** 5, "5120 TB"],
  ])("size %d reads %j", (bytes, text) => {
    expect(healthSize(bytes)).toBe(text);
  });

  const report: LibraryHealthReport = {
    checked: 7,
    missing: [{ id: "gone", title: "丢失的", path: "/x/gone.mp4" }],
    duplicates: [
      { size: 2048, keepId: "k", ids: ["k", "d1", "d2"] },
      { size: 10, keepId: "p", ids: ["p", "q"] },
    ],
    duplicateBytes: 4096,
  };

  it("prunes removed ids and drops groups that no longer pair their kept entry", () => {
    const next = pruneReport(report, ["d1", "d2", "gone", "p"]);
    expect(next.missing).toEqual([]);
    expect(next.duplicates).toEqual([]);
    expect(pruneReport(report, ["d1"]).duplicates.map((g) => g.ids)).toEqual([["k", "d2"], ["p", "q"]]);
  });

  let bridge: FakeBridge;
  beforeEach(() => {
    bridge = installFakeBridge();
  });
  afterEach(removeFakeBridge);

  it("keeps one of a group of three: two ids removed and the group gone without a new check", async () => {
    bridge.replies.check_library_health = report;
    bridge.replies.remove_wallpapers = testConfig([]);
    const onToast = vi.fn();
    const onConfigChange = vi.fn();
    render(
      <LibraryHealthDialog
        locale="zh"
        wallpapers={[testItem("k", { title: "保留的" }), testItem("d1", { title: "副本一" }), testItem("d2", { title: "副本二" })]}
        onClose={() => {}}
        onConfigChange={onConfigChange}
        onToast={onToast}
      />,
    );
    await act(async () => {});
    expect(screen.getByText("检查了 7 个本地壁纸")).toBeTruthy();
    expect(screen.getByText("重复的壁纸（2 组）")).toBeTruthy();
    expect(screen.getByText(/共多占用 4.0 KB/)).toBeTruthy();
    expect(screen.getByText("副本一、副本二")).toBeTruthy();
    const group = screen.getByText("保留的 · 2.0 KB").closest("li")!;
    await act(async () => {
      fireEvent.click(within(group).getByRole("button", { name: "只保留这一条" }));
    });
    expect(bridge.calls.filter((c) => c.command === "remove_wallpapers")[0].args).toEqual({ ids: ["d1", "d2"] });
    expect(bridge.calls.filter((c) => c.command === "check_library_health")).toHaveLength(1);
    expect(onToast).toHaveBeenCalledWith("已从壁纸库移除 2 个条目");
    expect(onConfigChange).toHaveBeenCalled();
    expect(screen.getByText("重复的壁纸（1 组）")).toBeTruthy();
    expect(screen.queryByText("保留的 · 2.0 KB")).toBeNull();
  });

  it("shows a failed check as an error toast", async () => {
    bridge.errors.check_library_health = "Command check_library_health not found";
    const onToast = vi.fn();
    render(<LibraryHealthDialog locale="en" wallpapers={[]} onClose={() => {}} onConfigChange={() => {}} onToast={onToast} />);
    await act(async () => {});
    expect(onToast).toHaveBeenCalledWith("Command check_library_health not found", true);
    expect(screen.getByText("Checking the files in your library…")).toBeTruthy();
  });

  it("says so when nothing is missing or duplicated", async () => {
    bridge.replies.check_library_health = { checked: 4, missing: [], duplicates: [], duplicateBytes: 0 };
    render(<LibraryHealthDialog locale="en" wallpapers={[]} onClose={() => {}} onConfigChange={() => {}} onToast={() => {}} />);
    await act(async () => {});
    expect(screen.getByText("Checked 4 local wallpapers. Nothing is missing or duplicated.")).toBeTruthy();
  });
});

describe("legal dialog and privacy notice", () => {
  beforeEach(() => {
    localStorage.clear();
    setLocale("zh");
  });

  it("draws nothing while closed, opens on its first tab and closes on Escape", () => {
    const onClose = vi.fn();
    const { rerender } = render(<LegalDialog open={false} onClose={onClose} eulaText="" />);
    expect(screen.queryByRole("dialog")).toBeNull();
    rerender(<LegalDialog open onClose={onClose} eulaText="" initialTab="eula" />);
    expect(screen.getByText("Korvendal EULA")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "隐私政策 (PIPL)" }));
    expect(screen.getByText(/个人信息保护法/)).toBeTruthy();
    fireEvent.keyDown(document, { key: "Escape" });
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(screen.getByRole("button", { name: "关闭法务协议弹窗" })).toBeTruthy();
  });

  it("hides the notice for good once acknowledged", () => {
    const onOpenLegal = vi.fn();
    const first = render(<PrivacyNotice onOpenLegal={onOpenLegal} />);
    const region = screen.getByRole("region", { name: "隐私与联网提示" });
    fireEvent.click(within(region).getByRole("button", { name: "查看隐私政策与协议" }));
    expect(onOpenLegal).toHaveBeenCalled();
    fireEvent.click(within(region).getByRole("button", { name: "已知悉" }));
    expect(screen.queryByRole("region")).toBeNull();
    expect(localStorage.getItem("korvendal.privacy_ack.v2")).toBe("1");
    first.unmount();
    render(<PrivacyNotice onOpenLegal={onOpenLegal} />);
    expect(screen.queryByRole("region")).toBeNull();
  });

  it("stays hidden when storage cannot be read", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    render(<PrivacyNotice onOpenLegal={() => {}} />);
    expect(screen.queryByRole("region")).toBeNull();
    vi.restoreAllMocks();
  });
});
