import { afterEach, describe, expect, it, vi } from "vitest";
import { applyStoredTheme, applyTheme } from "./theme";
import { readFileSync } from "node:fs";
import path from "node:path";

// Read as files: the test runner hands style sheets to tests as empty modules.
const fonts = readFileSync(path.join(__dirname, "..", "fonts.css"), "utf8");
const sheet = readFileSync(path.join(__dirname, "..", "styles.css"), "utf8");

afterEach(() => {
  localStorage.clear();
  document.documentElement.removeAttribute("data-theme");
});

describe("theme", () => {
  it.each([
    ["light", "light"],
    ["dark", "dark"],
    ["Light", "dark"],
    ["", "dark"],
    ["sepia", "dark"],
  ])("applyTheme(%j) sets and remembers %s", (given, theme) => {
    applyTheme(given);
    expect(document.documentElement.getAttribute("data-theme")).toBe(theme);
    expect(localStorage.getItem("Wavelark-theme")).toBe(theme);
  });

  it.each([
    ["light", "light"],
    ["dark", "dark"],
    ["Light", "dark"],
    [null, "dark"],
  ])("at start a remembered %j is applied and rewritten as %s", (stored, theme) => {
    if (stored !== null) localStorage.setItem("Wavelark-theme", stored);
    applyStoredTheme();
    expect(document.documentElement.getAttribute("data-theme")).toBe(theme);
    expect(localStorage.getItem("Wavelark-theme")).toBe(theme);
  });

  it("storage that refuses leaves the attribute set", () => {
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new DOMException("denied", "SecurityError");
    });
    expect(applyStoredTheme()).toBe("dark");
    expect(applyTheme("light")).toBe("light");
    expect(document.documentElement.getAttribute("data-theme")).toBe("light");
  });
});

describe("style sheet", () => {
  // Every colour that differs between the themes is a custom property set for both.
  const block = (selector: string) => {
    const start = sheet.indexOf(selector);
    return sheet.slice(start, sheet.indexOf("}", start));
  };
  const props = (css: string) => [...css.matchAll(/(--[a-z0-9-]+):/g)].map((m) => m[1]);

  it("the light theme overrides every colour of the dark one, and each sets its colour scheme", () => {
    const dark = block(':root,\nhtml[data-theme="dark"]');
    const light = block('html[data-theme="light"]');
    const themeIndependent = ["--radius", "--font", "--display"];
    expect(props(light)).toEqual(props(dark).filter((p) => !themeIndependent.includes(p)));
    expect(dark).toContain("color-scheme: dark");
    expect(light).toContain("color-scheme: light");
  });

  it("the faces come from files shipped with the page, in the weights the titles and text use", () => {
    const faces = [...fonts.matchAll(/font-family: "([^"]+)";[^}]*font-weight: (\d+);\s*src: url\("([^"]+)"\)/g)];
    const weights = (family: string) => [...new Set(faces.filter((f) => f[1] === family).map((f) => f[2]))];
    expect(weights("Outfit")).toEqual(["400", "500", "600", "700"]);
    expect(weights("Space Grotesk")).toEqual(["500", "600", "700"]);
    for (const f of faces) expect(f[3]).toMatch(/^@fontsource\//);
    expect(fonts).not.toMatch(/https?:/);
  });
});
