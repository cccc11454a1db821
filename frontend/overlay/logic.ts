// The overlay's arithmetic, kept apart from the DOM so it can be checked on its own: grid placement,
// the chroma key colour and the per-pixel keying.

export const GRID_W = 16;
export const GRID_H = 9;
export const MAX_KEY_WIDTH = 1280;

/** A play event as it arrives; every field may be missing or of the wrong type. */
export type PlayEvent = Record<string, unknown>;

/** The number in `v`, or `fallback` when it is missing, empty or not a number. */
export function num(v: unknown, fallback: number): number {
  if (v === undefined || v === null || v === "") return fallback;
  const n = Number(v);
  return Number.isNaN(n) ? fallback : n;
}

function clamp(v: number, lo: number, hi: number): number {
  return Math.min(hi, Math.max(lo, v));
}

export interface GridRect {
  x: number;
  y: number;
  w: number;
  h: number;
}

export function clampRect(ev: PlayEvent): GridRect {
  const w = clamp(num(ev.gridW, 8) || 8, 1, GRID_W);
  const h = clamp(num(ev.gridH, 5) || 5, 1, GRID_H);
  const x = clamp(num(ev.gridX, 0), 0, GRID_W - w);
  const y = clamp(num(ev.gridY, 0), 0, GRID_H - h);
  return { x, y, w, h };
}

/** Left, top, width and height in percent of the page. */
export function gridPercent(r: GridRect): { left: number; top: number; width: number; height: number } {
  return {
    left: (r.x / GRID_W) * 100,
    top: (r.y / GRID_H) * 100,
    width: (r.w / GRID_W) * 100,
    height: (r.h / GRID_H) * 100,
  };
}

export interface ChromaKey {
  r: number;
  g: number;
  b: number;
  cb: number;
  cr: number;
}

// Full-range BT.601 (JFIF) chroma.
function chromaB(r: number, g: number, b: number): number {
  return 128 - 0.168736 * r - 0.331264 * g + 0.5 * b;
}
function chromaR(r: number, g: number, b: number): number {
  return 128 + 0.5 * r - 0.418688 * g - 0.081312 * b;
}

export function parseChromaKey(v: unknown): ChromaKey | null {
  if (typeof v !== "string" || v === "") return null;
  const m = /^#?([0-9a-f]{6})$/i.exec(v.trim());
  if (!m) return null;
  const hex = m[1];
  const r = parseInt(hex.slice(0, 2), 16);
  const g = parseInt(hex.slice(2, 4), 16);
  const b = parseInt(hex.slice(4, 6), 16);
  return { r, g, b, cb: chromaB(r, g, b), cr: chromaR(r, g, b) };
}

/** The keying tolerance: 48 when missing, not a number or 0; within 0..120. */
export function tolerance(v: unknown): number {
  return clamp(num(v, 48) || 48, 0, 120);
}

/** Distances at or below `hard` are cut out; between `hard` and `soft` the alpha fades. */
export function thresholds(tol: number): { hard: number; soft: number } {
  const hard = Math.max(4, tol * 0.55);
  return { hard, soft: hard * 1.55 };
}

/** Keys RGBA pixels in place. */
export function keyPixels(data: Uint8ClampedArray, key: ChromaKey, tol: number): void {
  const { hard, soft } = thresholds(tol);
  for (let i = 0; i < data.length; i += 4) {
    const r = data[i];
    const g = data[i + 1];
    const b = data[i + 2];
    const dcb = chromaB(r, g, b) - key.cb;
    const dcr = chromaR(r, g, b) - key.cr;
    const dist = Math.sqrt(dcb * dcb + dcr * dcr);
    if (dist <= hard) {
      data[i + 3] = 0;
    } else if (dist < soft) {
      data[i + 3] = Math.round(data[i + 3] * ((dist - hard) / (soft - hard)));
    }
  }
}

/** The size a keyed source is painted at: at most MAX_KEY_WIDTH wide, the height in proportion. */
export function keyedSize(w: number, h: number): { w: number; h: number } {
  if (w <= MAX_KEY_WIDTH) return { w, h };
  return { w: MAX_KEY_WIDTH, h: Math.round((h * MAX_KEY_WIDTH) / w) };
}

export interface PlayParams {
  volume: number;
  durationMs: number;
  type: string;
}

export function playParams(ev: PlayEvent): PlayParams {
  const volume = clamp(num(ev.volume, 1), 0, 1);
  const durationMs = Math.max(500, num(ev.durationMs, 5000) || 5000);
  const type = ev.mediaType === undefined || ev.mediaType === null ? "" : String(ev.mediaType).toLowerCase();
  return { volume, durationMs, type };
}
