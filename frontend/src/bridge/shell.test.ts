import { afterEach, describe, expect, it } from "vitest";
import type { UpdateDownloadProgress } from "../model/types";
import { installFakeBridge, removeFakeBridge } from "../testing/fakeBridge";
import { DRAG_DROP_EVENT, UPDATE_PROGRESS_EVENT, onUpdateProgress } from "./shell";

describe("onUpdateProgress", () => {
  afterEach(removeFakeBridge);

  it("hands each progress event to the handler until unsubscribed", () => {
    const bridge = installFakeBridge();
    const heard: UpdateDownloadProgress[] = [];
    const stop = onUpdateProgress((p) => heard.push(p));
    bridge.emit(UPDATE_PROGRESS_EVENT, { bytesDone: 0, bytesTotal: 2048 });
    bridge.emit(DRAG_DROP_EVENT, { type: "drop", paths: ["/a.mp4"] });
    bridge.emit(UPDATE_PROGRESS_EVENT, { bytesDone: 2048, bytesTotal: 2048 });
    stop();
    bridge.emit(UPDATE_PROGRESS_EVENT, { bytesDone: 4096, bytesTotal: 2048 });
    expect(heard).toEqual([
      { bytesDone: 0, bytesTotal: 2048 },
      { bytesDone: 2048, bytesTotal: 2048 },
    ]);
  });

  it("is a no-op in a plain browser", () => {
    const stop = onUpdateProgress(() => {
      throw new Error("no events without the desktop");
    });
    expect(() => stop()).not.toThrow();
  });
});
