import { describe, expect, it } from "vitest";
import { clampRect, keyedSize, keyPixels, parseChromaKey, playParams, thresholds, tolerance } from "./logic";

describe("grid placement", () => {
  it.each([
    ["no size given: 8 x 5 at the top left", {}, { x: 0, y: 0, w: 8, h: 5 }],
    ["zero size acts as missing", { gridW: 0, gridH: 0, gridX: 3, gridY: 2 }, { x: 3, y: 2, w: 8, h: 5 }],
    ["column pulled back inside", { gridX: 15, gridW: 8 }, { x: 8, y: 0, w: 8, h: 5 }],
    ["row pulled back inside", { gridY: 8, gridH: 3 }, { x: 0, y: 6, w: 8, h: 3 }],
    ["oversized clamped to the grid", { gridW: 40, gridH: 20, gridX: 5, gridY: 5 }, { x: 0, y: 0, w: 16, h: 9 }],
    ["negative and text numbers", { gridW: "4", gridH: -3, gridX: -2, gridY: "x" }, { x: 0, y: 0, w: 4, h: 1 }],
  ])("%s", (_name, ev, want) => {
    expect(clampRect(ev)).toEqual(want);
  });
});

describe("chroma key colour", () => {
  it("reads six hex digits with or without # in any case, trimmed", () => {
    const green = parseChromaKey("#00FF00");
    expect(green).not.toBeNull();
    expect(parseChromaKey("00ff00")).toEqual(green);
    expect(parseChromaKey("  #00fF00 ")).toEqual(green);
    expect(green!.cb).toBeCloseTo(128 - 0.331264 * 255, 6);
    expect(green!.cr).toBeCloseTo(128 - 0.418688 * 255, 6);
  });
  it.each([["#0F0"], ["0F0"], [""], ["#00FF0G"], ["##00FF00"], [null], [65280]])("gives no key for %j", (v) => {
    expect(parseChromaKey(v)).toBeNull();
  });
});

describe("keying", () => {
  it("treats a tolerance of 0 or none as 48 and caps it at 120", () => {
    expect(tolerance(undefined)).toBe(48);
    expect(tolerance(0)).toBe(48);
    expect(tolerance("abc")).toBe(48);
    expect(tolerance(500)).toBe(120);
    expect(tolerance(-5)).toBe(0);
    const t = thresholds(120);
    expect(t.hard).toBeCloseTo(66, 9);
    expect(t.soft).toBeCloseTo(102.3, 9);
    expect(thresholds(0).hard).toBe(4);
  });

  it("cuts out the key colour, fades near it and keeps the rest", () => {
    const key = parseChromaKey("#00FF00")!;
    // pure key, a slightly off green, a green between hard and soft, and red
    const px = new Uint8ClampedArray([0, 255, 0, 255, 20, 235, 20, 255, 0, 0, 0, 255, 255, 0, 0, 255]);
    // choose the third pixel so its distance lies between the thresholds of tolerance 48
    const { hard, soft } = thresholds(48);
    const mid = (hard + soft) / 2;
    // walk towards black along green until the distance reaches `mid`
    let g = 255;
    const dist = (gv: number) => {
      const cb = 128 - 0.331264 * gv - key.cb;
      const cr = 128 - 0.418688 * gv - key.cr;
      return Math.hypot(cb, cr);
    };
    while (dist(g) < mid) g -= 1;
    px[9] = g;
    keyPixels(px, key, 48);
    expect(px[3]).toBe(0);
    expect(px[7]).toBe(0);
    expect(px[11]).toBeGreaterThan(0);
    expect(px[11]).toBeLessThan(255);
    expect(px[11]).toBe(Math.round(255 * ((dist(g) - hard) / (soft - hard))));
    expect(px[15]).toBe(255);
  });

  it("keys wide sources on a canvas at most 1280 wide", () => {
    expect(keyedSize(1920, 1080)).toEqual({ w: 1280, h: 720 });
    expect(keyedSize(1281, 3)).toEqual({ w: 1280, h: 3 });
    expect(keyedSize(640, 360)).toEqual({ w: 640, h: 360 });
  });
});

describe("play parameters", () => {
  it.each([
    ["defaults", {}, { volume: 1, durationMs: 5000, type: "" }],
    ["volume 0 stays silent", { volume: 0 }, { volume: 0, durationMs: 5000, type: "" }],
    ["short duration raised to 500", { durationMs: 200, mediaType: "GIF" }, { volume: 1, durationMs: 500, type: "gif" }],
    ["zero duration acts as missing", { durationMs: 0, volume: 7 }, { volume: 1, durationMs: 5000, type: "" }],
    ["non-numeric values fall back", { durationMs: "soon", volume: "loud" }, { volume: 1, durationMs: 5000, type: "" }],
  ])("%s", (_name, ev, want) => {
    expect(playParams(ev)).toEqual(want);
  });
});
