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

  it("sets the theme before the bundle loads, reaches no other host, and mounts into #root", () => {
    const doc = new DOMParser().parseFromString(bootPage, "text/html");
    const head = [...doc.head.children];
    const script = head.findIndex((el) => el.tagName === "SCRIPT" && !(el as HTMLScriptElement).src);
    expect(script).toBeGreaterThanOrEqual(0);
    const later = head.slice(script + 1).concat([...doc.body.querySelectorAll("script, link")]);
    expect(head.slice(0, script).some((el) => el.tagName === "LINK" && (el as HTMLLinkElement).rel !== "icon")).toBe(false);
    expect(later.some((el) => el.tagName === "SCRIPT" && (el as HTMLScriptElement).type === "module")).toBe(true);
    // Fonts ship with the bundle: no address on the page leaves the application.
    expect(bootPage).not.toMatch(/https?:\/\//);
    expect(doc.documentElement.lang).toBe("en");
    expect(doc.title).toBe("Wavelark");
    expect(doc.querySelector('link[rel="icon"]')?.getAttribute("href")).toBe("/logo.svg");
    expect(doc.body.querySelector("#root")?.childElementCount).toBe(0);
  });
});
