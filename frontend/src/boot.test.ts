import { afterEach, describe, expect, it, vi } from "vitest";
import bootPage from "../index.html?raw";

// The inline script of the boot page, run exactly as the web view runs it before the first paint.
function runThemeScript(): void {
  const doc = new DOMParser().parseFromString(bootPage, "text/html");
  const inline = [...doc.head.querySelectorAll("script")].filter((s) => !s.src);
  expect(inline).toHaveLength(1);
  document.documentElement.setAttribute("data-theme", doc.documentElement.getAttribute("data-theme")!);
  new Function(inline[0].textContent!)();
}

afterEach(() => {
  localStorage.clear();
  document.documentElement.removeAttribute("data-theme");
});

describe("boot page theme", () => {
  it.each([
    ["light", "light"],
    ["Light", "dark"],
    ["dark", "dark"],
    ["", "dark"],
    [" light", "dark"],
    ["blue", "dark"],
    [null, "dark"],
  ])("stored %j gives a %s first paint", (stored, theme) => {
    if (stored !== null) localStorage.setItem("Wavelark-theme", stored);
    runThemeScript();
    expect(document.documentElement.getAttribute("data-theme")).toBe(theme);
  });

  it("unreadable storage leaves the page dark", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new DOMException("denied", "SecurityError");
    });
    expect(() => runThemeScript()).not.toThrow();
    expect(document.documentElement.getAttribute("data-theme")).toBe("dark");
  });

  it("sets the theme before any style sheet or font is requested, and mounts into #root", () => {
    const doc = new DOMParser().parseFromString(bootPage, "text/html");
    const head = [...doc.head.children];
    const script = head.findIndex((el) => el.tagName === "SCRIPT" && !(el as HTMLScriptElement).src);
    const firstLink = head.findIndex((el) => el.tagName === "LINK" && (el as HTMLLinkElement).rel !== "icon");
    expect(script).toBeGreaterThanOrEqual(0);
    expect(script).toBeLessThan(firstLink);
    expect(doc.documentElement.lang).toBe("en");
    expect(doc.title).toBe("Wavelark");
    expect(doc.querySelector('link[rel="icon"]')?.getAttribute("href")).toBe("/logo.svg");
    expect(doc.body.querySelector("#root")?.childElementCount).toBe(0);
  });
});
