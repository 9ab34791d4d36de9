import { act, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { THEME_EVENT, THEME_KEY, applyTheme, nextTheme, normalizeTheme, saveTheme, storedTheme, useTheme } from "./theme";

// A controllable prefers-color-scheme: light query.
function fakeSystemScheme(light: boolean) {
  const listeners = new Set<() => void>();
  const query = {
    get matches() {
      return light;
    },
    addEventListener: (_: string, l: () => void) => listeners.add(l),
    removeEventListener: (_: string, l: () => void) => listeners.delete(l),
  };
  window.matchMedia = vi.fn(() => query) as never;
  return {
    set(next: boolean) {
      light = next;
      listeners.forEach((l) => l());
    },
    listenerCount: () => listeners.size,
  };
}

function setQuery(search: string) {
  window.history.replaceState(null, "", `/${search}`);
}

describe("theme store", () => {
  beforeEach(() => {
    localStorage.clear();
    document.documentElement.removeAttribute("data-theme");
    setQuery("");
  });
  afterEach(() => {
    vi.restoreAllMocks();
    delete (window as { matchMedia?: unknown }).matchMedia;
  });

  it("normalises choices and reads unknown or unreadable stored values as dark", () => {
    expect(["dark", "light", "eyecare", "system", "solarized", null, 3].map(normalizeTheme)).toEqual([
      "dark", "light", "eyecare", "system", "dark", "dark", "dark",
    ]);
    localStorage.setItem(THEME_KEY, "eyecare");
    expect(storedTheme()).toBe("eyecare");
    localStorage.setItem(THEME_KEY, "purple");
    expect(storedTheme()).toBe("dark");
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    expect(storedTheme()).toBe("dark");
  });

  it("resolves system from the colour-scheme preference, dark when it cannot be read", () => {
    expect(applyTheme("system")).toBe("dark"); // no matchMedia at all
    fakeSystemScheme(true);
    expect(applyTheme("system")).toBe("light");
    expect(document.documentElement.dataset.theme).toBe("light");
    window.matchMedia = (() => {
      throw new Error("unsupported");
    }) as never;
    expect(applyTheme("system")).toBe("dark");
  });

  it("cycles dark, light, eyecare from the theme shown", () => {
    fakeSystemScheme(true);
    expect(nextTheme("dark")).toBe("light");
    expect(nextTheme("light")).toBe("eyecare");
    expect(nextTheme("eyecare")).toBe("dark");
    expect(nextTheme("system")).toBe("eyecare");
  });

  it("saves, applies and announces the choice, surviving a failing write", () => {
    const seen: unknown[] = [];
    const onEvent = (e: Event) => seen.push((e as CustomEvent).detail);
    window.addEventListener(THEME_EVENT, onEvent);
    fakeSystemScheme(false);
    expect(saveTheme("system")).toBe("dark");
    expect(localStorage.getItem(THEME_KEY)).toBe("system");
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("quota");
    });
    expect(saveTheme("bogus" as never)).toBe("dark");
    expect(saveTheme("eyecare")).toBe("eyecare");
    expect(document.documentElement.dataset.theme).toBe("eyecare");
    expect(seen).toEqual(["system", "dark", "eyecare"]);
    window.removeEventListener(THEME_EVENT, onEvent);
  });

  it("never touches the document on the wallpaper page", () => {
    setQuery("?mode=wallpaper&monitor=DISPLAY-2");
    expect(applyTheme("light")).toBe("light");
    saveTheme("eyecare");
    expect(document.documentElement.hasAttribute("data-theme")).toBe(false);
  });

  it("keeps every hook in step and follows the system while system is chosen", () => {
    const system = fakeSystemScheme(false);
    localStorage.setItem(THEME_KEY, "system");
    let setter: (t: never) => void = () => {};
    function Probe({ id }: { id: string }) {
      const { theme, resolved, setTheme } = useTheme();
      if (id === "a") setter = setTheme as never;
      return <span data-testid={id}>{`${theme}/${resolved}`}</span>;
    }
    const view = render(
      <>
        <Probe id="a" />
        <Probe id="b" />
      </>,
    );
    expect(screen.getByTestId("b").textContent).toBe("system/dark");
    expect(document.documentElement.dataset.theme).toBe("dark");

    act(() => system.set(true));
    expect(document.documentElement.dataset.theme).toBe("light");
    expect(screen.getByTestId("b").textContent).toBe("system/light");

    act(() => setter("eyecare" as never));
    expect(screen.getByTestId("a").textContent).toBe("eyecare/eyecare");
    expect(screen.getByTestId("b").textContent).toBe("eyecare/eyecare");

    act(() => system.set(false)); // no longer following the system
    expect(document.documentElement.dataset.theme).toBe("eyecare");

    act(() => {
      localStorage.setItem(THEME_KEY, "light");
      window.dispatchEvent(new CustomEvent(THEME_EVENT));
    });
    expect(screen.getByTestId("b").textContent).toBe("light/light");

    view.unmount();
    expect(system.listenerCount()).toBe(0);
  });
});
