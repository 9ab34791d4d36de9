import { act, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AppRule } from "../../model/types";
import { installFakeBridge, removeFakeBridge, type FakeBridge } from "../../testing/fakeBridge";
import { AppRulesPanel } from "./AppRulesPanel";
import { MAX_APP_RULES, normalizeProcessName, withRuleAdded } from "./appRules";

let bridge: FakeBridge;
let changes: AppRule[][];

function Harness({ initial, isEn = false }: { initial: AppRule[]; isEn?: boolean }) {
  const [rules, setRules] = useState(initial);
  return (
    <AppRulesPanel
      rules={rules}
      isEn={isEn}
      onChange={(next) => {
        changes.push(next);
        setRules(next);
      }}
    />
  );
}

const rule = (process: string, over: Partial<AppRule> = {}): AppRule => ({
  id: `app-rule-x-${normalizeProcessName(process)}`,
  process,
  condition: "foreground",
  action: "pause",
  enabled: true,
  ...over,
});

const addField = () => screen.getByPlaceholderText("程序名，例如 game.exe") as HTMLInputElement;
const last = () => changes[changes.length - 1];

beforeEach(() => {
  bridge = installFakeBridge();
  changes = [];
  vi.spyOn(Date, "now").mockReturnValue(1_700_000_000_000);
});
afterEach(() => {
  removeFakeBridge();
  vi.restoreAllMocks();
});

describe("program names", () => {
  it.each([
    ["game.exe", "game"],
    ["C:\\Games\\Game.EXE", "game"],
    ['"C:\\Program Files\\Tool\\Editor.exe" ', "editor"],
    ["  /usr/bin/obs  ", "obs"],
    ["my.exe.exe", "my.exe"],
    ['""', ""],
    ["C:\\Games\\", ""],
  ])("%j normalises to %j", (text, name) => {
    expect(normalizeProcessName(text)).toBe(name);
  });

  it("adds nothing for an empty name, a full list, or the same program, condition and action", () => {
    const full = Array.from({ length: MAX_APP_RULES }, (_, i) => rule(`p${i}.exe`));
    expect(withRuleAdded([], "  ", 1)).toBeNull();
    expect(withRuleAdded(full, "new.exe", 1)).toBeNull();
    expect(withRuleAdded([rule("C:\\Games\\Game.EXE")], "game.exe", 1)).toBeNull();
    expect(withRuleAdded([rule("game.exe")], "GAME", 1, "foreground", "mute")).toHaveLength(2);
    expect(withRuleAdded([rule("game.exe")], "game", 1, "running", "pause")).toHaveLength(2);
  });
});

describe("program rules panel", { timeout: 30000 }, () => {
  it("adds a typed path with its id from the time and the normal name, and clears the field after every attempt", () => {
    render(<Harness initial={[]} />);
    expect(screen.getByText("还没有规则。在下方输入程序名，或从正在运行的程序里选。")).toBeTruthy();
    fireEvent.change(addField(), { target: { value: "  C:\\Games\\Game.EXE " } });
    fireEvent.keyDown(addField(), { key: "Enter" });
    expect(last()).toEqual([
      { id: `app-rule-${(1_700_000_000_000).toString(36)}-game`, process: "C:\\Games\\Game.EXE", condition: "foreground", action: "pause", enabled: true },
    ]);
    expect(addField().value).toBe("");
    fireEvent.change(addField(), { target: { value: "game.exe" } });
    fireEvent.click(screen.getByRole("button", { name: "添加" }));
    expect(changes).toHaveLength(1);
    expect(addField().value).toBe("");
  });

  it("edits a row at once and keeps the old name when the field is cleared", () => {
    render(<Harness initial={[rule("game.exe")]} />);
    fireEvent.change(screen.getByLabelText("执行动作"), { target: { value: "mute" } });
    expect(last()[0].action).toBe("mute");
    fireEvent.change(screen.getByLabelText("触发条件"), { target: { value: "running" } });
    expect(last()[0].condition).toBe("running");
    fireEvent.click(screen.getByRole("switch", { name: "已启用" }));
    expect(last()[0].enabled).toBe(false);
    expect(document.querySelector(".app-rule-row")!.classList.contains("disabled")).toBe(true);
    expect(screen.getByRole("switch", { name: "已停用" })).toBeTruthy();

    const name = screen.getByLabelText("程序名") as HTMLInputElement;
    const before = changes.length;
    fireEvent.change(name, { target: { value: "   " } });
    fireEvent.blur(name);
    expect(changes).toHaveLength(before);
    expect(name.value).toBe("game.exe");
    fireEvent.change(name, { target: { value: " obs64.exe " } });
    expect(changes).toHaveLength(before);
    fireEvent.keyDown(name, { key: "Enter" });
    expect(last()[0].process).toBe("obs64.exe");

    fireEvent.click(screen.getByRole("button", { name: "删除规则" }));
    expect(last()).toEqual([]);
  });

  it("lists running programs, marks those with a rule and adds a picked one", async () => {
    bridge.replies.list_running_apps = [
      { exe: "game.exe", title: "The Game" },
      { exe: "obs64.exe", title: "OBS" },
    ];
    render(<Harness initial={[rule("C:\\Games\\GAME.exe", { action: "mute" })]} />);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "从正在运行的程序中选" })));
    const added = screen.getByRole("button", { name: "game.exe（已添加）" }) as HTMLButtonElement;
    expect(added.disabled).toBe(true);
    expect(added.title).toBe("The Game");
    fireEvent.click(screen.getByRole("button", { name: "obs64.exe" }));
    expect(last()[1]).toMatchObject({ process: "obs64.exe", condition: "foreground", action: "pause", enabled: true });
    expect(screen.getByRole("button", { name: "刷新列表" })).toBeTruthy();
  });

  it("shows an empty list when listing fails", async () => {
    bridge.errors.list_running_apps = "Command list_running_apps not found";
    render(<Harness initial={[]} isEn />);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Pick a running program" })));
    expect(screen.getByText("No windowed programs found. Open the program first, then refresh.")).toBeTruthy();
  });

  it("with 64 rules disables adding and a picked program adds nothing", async () => {
    bridge.replies.list_running_apps = [{ exe: "new.exe", title: "New" }];
    render(<Harness initial={Array.from({ length: MAX_APP_RULES }, (_, i) => rule(`p${i}.exe`))} />);
    fireEvent.change(addField(), { target: { value: "new.exe" } });
    expect((screen.getByRole("button", { name: "添加" }) as HTMLButtonElement).disabled).toBe(true);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "从正在运行的程序中选" })));
    fireEvent.click(screen.getByRole("button", { name: "new.exe" }));
    expect(changes).toHaveLength(0);
  });
});
