import { render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ErrorBoundary } from "./ErrorBoundary";

describe("ErrorBoundary", () => {
  afterEach(() => vi.restoreAllMocks());

  it.each([
    [new Error("坏掉的视图"), "坏掉的视图"],
    [new Error(""), "界面渲染出现未预期异常"],
    ["not an error", "界面渲染出现未预期异常"],
  ])("turns %j into the recovery panel", (thrown, message) => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    // React reports the render error to the window as well; keep the output clean.
    const swallow = (e: ErrorEvent) => e.preventDefault();
    window.addEventListener("error", swallow);
    function Broken(): never {
      throw thrown;
    }
    try {
      render(
        <ErrorBoundary>
          <Broken />
        </ErrorBoundary>,
      );
    } finally {
      window.removeEventListener("error", swallow);
    }
    const panel = screen.getByRole("alert");
    expect(panel.textContent).toContain("Korvendal 界面遇到意外异常");
    expect(panel.querySelector("pre")?.textContent).toBe(message);
    expect(screen.getByRole("button", { name: "重新加载界面" })).toBeTruthy();
    expect(log.mock.calls.some((c) => c[0] === "[Korvendal ErrorBoundary]")).toBe(true);
  });
});
