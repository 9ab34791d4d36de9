import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setLocale } from "../../locale";
import type { UpdateCheckResult } from "../../model/types";
import { installFakeBridge, removeFakeBridge, type FakeBridge } from "../../testing/fakeBridge";
import { UpdateCard } from "./UpdateCard";
import { UpdateToast, resetStartupCheck } from "./UpdateToast";
import { publishUpdateCheck, sizeText, storedChannel } from "./updates";

const FOUND: UpdateCheckResult = {
  currentVersion: "1.1.13",
  latestVersion: "1.2.0",
  hasUpdate: true,
  notes: "修复若干问题\n新增光影",
  publishedAt: "2026-12-20T08:00:00Z",
  releaseUrl: "https://www.site.test/releases/1.2.0",
  assetUrl: "https://dl.site.test/Korvendal-1.2.0-setup.exe",
  assetName: "Korvendal-1.2.0-setup.exe",
  assetSize: 50 * 1024 * 1024,
  assetSha256: "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
  channel: "stable",
  signatureVerified: true,
  signedManifest: "{manifest}",
};
const UP_TO_DATE: UpdateCheckResult = { ...FOUND, latestVersion: "1.1.13", hasUpdate: false, assetUrl: "", assetName: "" };

let bridge: FakeBridge;
const settle = () => act(async () => {});
const calls = (name: string) => bridge.calls.filter((c) => c.command === name).map((c) => c.args);
const checkButton = () => screen.getByRole("button", { name: /检查更新|正在检查/ }) as HTMLButtonElement;

beforeEach(() => {
  bridge = installFakeBridge();
  localStorage.clear();
  setLocale("zh");
  publishUpdateCheck(null);
  resetStartupCheck();
});
afterEach(() => {
  removeFakeBridge();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("update preferences", () => {
  it.each([
    [null, "stable"],
    ["beta", "beta"],
    ["BETA", "stable"],
    ["nightly", "stable"],
  ])("channel %j reads as %s", (stored, channel) => {
    if (stored !== null) localStorage.setItem("korvendal.update.channel", stored);
    expect(storedChannel()).toBe(channel);
  });

  it.each([
    [50 * 1024 * 1024, "50.0 MB"],
    [1536 * 1024, "1.5 MB"],
    [0, ""],
  ])("size %d reads %j", (bytes, text) => {
    expect(sizeText(bytes)).toBe(text);
  });
});

describe("update card", { timeout: 30000 }, () => {
  it("checks with the chosen channel and shows each state of the result", async () => {
    let answer: (r: UpdateCheckResult) => void = () => undefined;
    bridge.replies.check_for_update = () => new Promise<UpdateCheckResult>((ok) => (answer = ok));
    render(<UpdateCard currentVersion="1.1.13" />);
    expect(screen.getByText(/当前版本 v1.1.13 · 正式稳定通道/)).toBeTruthy();
    fireEvent.change(screen.getByLabelText("更新通道"), { target: { value: "beta" } });
    expect(localStorage.getItem("korvendal.update.channel")).toBe("beta");
    expect(calls("check_for_update")).toHaveLength(0);
    fireEvent.click(checkButton());
    expect(checkButton().disabled).toBe(true);
    expect(checkButton().textContent).toBe("正在检查…");
    expect(checkButton().querySelector(".kr-spin")).toBeTruthy();
    expect(calls("check_for_update")).toEqual([{ channel: "beta" }]);
    await act(async () => answer(UP_TO_DATE));
    expect(screen.getByText("已经是最新版本 v1.1.13")).toBeTruthy();

    bridge.replies.check_for_update = FOUND;
    fireEvent.click(checkButton());
    await settle();
    expect(screen.getByText("发现新版本 v1.2.0")).toBeTruthy();
    expect(screen.getByText("发布于 2026-12-20 · Ed25519 官方签名已验真 · SHA-256: 0123456789abcd…")).toBeTruthy();
    expect(screen.getByRole("button", { name: "安全校验并安装（50.0 MB）" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "查看更新说明" }));
    expect(document.querySelector(".kr-update-notes")!.textContent).toBe("修复若干问题\n新增光影");
    expect(screen.getByRole("button", { name: "收起更新说明" })).toBeTruthy();

    bridge.errors.check_for_update = "检查更新失败: 清单签名无效";
    fireEvent.click(checkButton());
    await settle();
    expect(document.querySelector(".kr-update-msg.is-error")!.textContent).toBe("检查更新失败: 清单签名无效");
  });

  it("without an asset offers only the release page; a size of 0 adds nothing to the label", async () => {
    publishUpdateCheck({ ...FOUND, assetUrl: "" });
    const { unmount } = render(<UpdateCard currentVersion="1.1.13" />);
    expect(screen.queryByRole("button", { name: /安全校验并安装/ })).toBeNull();
    bridge.errors.open_external_url = "no opener";
    const opened = vi.spyOn(window, "open").mockReturnValue(null);
    fireEvent.click(screen.getByRole("button", { name: "打开发布页面" }));
    await settle();
    expect(calls("open_external_url")).toEqual([{ url: FOUND.releaseUrl }]);
    expect(opened).toHaveBeenCalledWith(FOUND.releaseUrl, "_blank", "noopener,noreferrer");
    unmount();
    publishUpdateCheck({ ...FOUND, assetSize: 0 });
    render(<UpdateCard currentVersion="1.1.13" />);
    expect(screen.getByRole("button", { name: "安全校验并安装" })).toBeTruthy();
  });

  it("downloads with progress, then shows the verified file", async () => {
    let finish: (v: unknown) => void = () => undefined;
    bridge.replies.download_and_verify_update = () => new Promise((ok) => (finish = ok));
    publishUpdateCheck(FOUND);
    render(<UpdateCard currentVersion="1.1.13" />);
    fireEvent.click(screen.getByRole("button", { name: /安全校验并安装/ }));
    expect(calls("download_and_verify_update")).toEqual([
      {
        assetUrl: FOUND.assetUrl,
        expectedSha256: FOUND.assetSha256,
        assetName: FOUND.assetName,
        signedManifest: "{manifest}",
        launchAfter: true,
      },
    ]);
    const button = screen.getByRole("button", { name: "正在下载并校验 SHA-256…" }) as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    act(() => bridge.emit("kr://update-progress", { bytesDone: 20 * 1024 * 1024, bytesTotal: 50 * 1024 * 1024 }));
    const bar = screen.getByRole("progressbar");
    expect(bar.getAttribute("aria-valuenow")).toBe("40");
    expect(bar.textContent).toBe("40% · 20.0 MB / 50.0 MB");
    await act(async () =>
      finish({ filePath: "/tmp/KorvendalUpdate/x.exe", fileName: FOUND.assetName, sizeBytes: 1, sha256: FOUND.assetSha256, verified: true, signatureVerified: true }),
    );
    expect(screen.queryByRole("progressbar")).toBeNull();
    expect(screen.getByText(`SHA-256 校验通过（0123456789ab…），已为您启动安装程序：${FOUND.assetName}`)).toBeTruthy();
    // progress after the download is not shown
    act(() => bridge.emit("kr://update-progress", { bytesDone: 1, bytesTotal: 2 }));
    expect(screen.queryByRole("progressbar")).toBeNull();
  });

  it("shows a refused download's text in the card and sends an absent digest as empty text", async () => {
    bridge.errors.download_and_verify_update = "安装包 SHA-256 校验失败，已拒绝运行";
    publishUpdateCheck({ ...FOUND, assetSha256: "" });
    render(<UpdateCard currentVersion="1.1.13" />);
    fireEvent.click(screen.getByRole("button", { name: /安全校验并安装/ }));
    await settle();
    expect(calls("download_and_verify_update")[0]).toMatchObject({ expectedSha256: "" });
    expect(document.querySelector(".kr-update-msg.is-error")!.textContent).toBe("安装包 SHA-256 校验失败，已拒绝运行");
    expect(screen.queryByText(/SHA-256 校验通过/)).toBeNull();
    expect((screen.getByRole("button", { name: /安全校验并安装/ }) as HTMLButtonElement).disabled).toBe(false);
  });

  it("binds the start-up check box to its key", () => {
    render(<UpdateCard currentVersion="1.1.13" />);
    const box = screen.getByLabelText("启动时自动检查更新") as HTMLInputElement;
    expect(box.checked).toBe(true);
    fireEvent.click(box);
    expect(localStorage.getItem("korvendal.update.autoCheck")).toBe("0");
  });
});

describe("start-up update notice", { timeout: 30000 }, () => {
  beforeEach(() => vi.useFakeTimers());
  const flush = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

  it("checks 1.5 s after start, shows the notice and fills the card's record", async () => {
    bridge.replies.check_for_update = FOUND;
    const opened = vi.fn();
    render(
      <>
        <UpdateToast onOpenAbout={opened} />
        <UpdateCard currentVersion="1.1.13" />
      </>,
    );
    await flush(1499);
    expect(calls("check_for_update")).toHaveLength(0);
    await flush(1);
    expect(calls("check_for_update")).toEqual([{ channel: "stable" }]);
    expect(screen.getByRole("status").textContent).toContain("Korvendal v1.2.0 已发布");
    expect(screen.getByText("发现新版本 v1.2.0")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "前往校验升级" }));
    expect(opened).toHaveBeenCalledTimes(1);
    expect(document.querySelector(".kr-update-toast")).toBeNull();
  });

  it("runs no check with the preference off or on the wallpaper page, and only once per page life", async () => {
    localStorage.setItem("korvendal.update.autoCheck", "0");
    const first = render(<UpdateToast onOpenAbout={() => undefined} />);
    await flush(20000);
    first.unmount();
    expect(calls("check_for_update")).toHaveLength(0);

    resetStartupCheck();
    localStorage.clear();
    window.history.replaceState(null, "", "/?mode=wallpaper");
    const second = render(<UpdateToast onOpenAbout={() => undefined} />);
    await flush(20000);
    second.unmount();
    window.history.replaceState(null, "", "/");
    expect(calls("check_for_update")).toHaveLength(0);

    resetStartupCheck();
    bridge.replies.check_for_update = UP_TO_DATE;
    render(<UpdateToast onOpenAbout={() => undefined} />).unmount();
    render(<UpdateToast onOpenAbout={() => undefined} />);
    await flush(20000);
    expect(calls("check_for_update")).toHaveLength(0);
  });

  it("retries once 12 s after a failure and shows the notice about 13.5 s after start", async () => {
    bridge.errors.check_for_update = "网络不可用";
    render(<UpdateToast onOpenAbout={() => undefined} />);
    await flush(1500);
    expect(calls("check_for_update")).toHaveLength(1);
    delete bridge.errors.check_for_update;
    bridge.replies.check_for_update = FOUND;
    await flush(11999);
    expect(calls("check_for_update")).toHaveLength(1);
    await flush(1);
    expect(calls("check_for_update")).toHaveLength(2);
    expect(screen.getByRole("status")).toBeTruthy();
  });

  it("gives up after a failed retry", async () => {
    bridge.errors.check_for_update = "网络不可用";
    render(<UpdateToast onOpenAbout={() => undefined} />);
    await flush(60000);
    expect(calls("check_for_update")).toHaveLength(2);
    expect(screen.queryByRole("status")).toBeNull();
  });

  it("stays hidden for the skipped version, which the card still shows; Skip stores the version", async () => {
    localStorage.setItem("korvendal.update.skipVersion", "1.2.0");
    bridge.replies.check_for_update = FOUND;
    render(
      <>
        <UpdateToast onOpenAbout={() => undefined} />
        <UpdateCard currentVersion="1.1.13" />
      </>,
    );
    await flush(1500);
    expect(document.querySelector(".kr-update-toast")).toBeNull();
    expect(screen.getByText("发现新版本 v1.2.0")).toBeTruthy();

    resetStartupCheck();
    localStorage.clear();
    bridge.replies.check_for_update = { ...FOUND, latestVersion: "1.3.0" };
    render(<UpdateToast onOpenAbout={() => undefined} />);
    await flush(1500);
    fireEvent.click(screen.getByRole("button", { name: "跳过此版" }));
    expect(localStorage.getItem("korvendal.update.skipVersion")).toBe("1.3.0");
    expect(document.querySelector(".kr-update-toast")).toBeNull();
  });

  it("ignores a result that arrives after the window went", async () => {
    let answer: (r: UpdateCheckResult) => void = () => undefined;
    bridge.replies.check_for_update = () => new Promise<UpdateCheckResult>((ok) => (answer = ok));
    const view = render(<UpdateToast onOpenAbout={() => undefined} />);
    await flush(1500);
    view.unmount();
    await act(async () => answer(FOUND));
    render(<UpdateCard currentVersion="1.1.13" />);
    expect(screen.queryByText("发现新版本 v1.2.0")).toBeNull();
  });
});
