import type { MediaClip } from "../../ipc/types";

export const GRID_COLS = 16;
export const GRID_ROWS = 9;
export const DEFAULT_PLACEMENT = { overlayX: 4, overlayY: 2, overlayW: 8, overlayH: 5 } as const;
export const DEFAULT_TOLERANCE = 64;
export const DEFAULT_KEY_COLOR = "#00FF00";

export const MEDIA_EXTENSIONS = ["mp3", "wav", "ogg", "m4a", "gif", "png", "jpg", "jpeg", "webp", "mp4", "webm", "mov"];

export interface Rect {
  overlayX: number;
  overlayY: number;
  overlayW: number;
  overlayH: number;
}

/** A clip with the placement and keying of clips stored before those existed filled in. */
export type FullClip = MediaClip & Rect & { chromaKey: string; chromaTolerance: number };

export function normalizeClip(c: MediaClip): FullClip {
  return {
    ...c,
    overlayX: c.overlayX ?? DEFAULT_PLACEMENT.overlayX,
    overlayY: c.overlayY ?? DEFAULT_PLACEMENT.overlayY,
    overlayW: c.overlayW ?? DEFAULT_PLACEMENT.overlayW,
    overlayH: c.overlayH ?? DEFAULT_PLACEMENT.overlayH,
    chromaKey: c.chromaKey ?? "",
    chromaTolerance: c.chromaTolerance ?? DEFAULT_TOLERANCE,
  };
}

export function regionLabel(c: Pick<MediaClip, "overlayW" | "overlayH">): string {
  return `${c.overlayW ?? DEFAULT_PLACEMENT.overlayW}×${c.overlayH ?? DEFAULT_PLACEMENT.overlayH}`;
}

export const isVisualMedia = (t: string) => t === "image" || t === "gif" || t === "video";
export const hasDuration = (t: string) => t === "image" || t === "gif" || t === "video" || t === "sound";
export const hasAudio = (t: string) => t === "sound" || t === "video";
/** Whether the clip shows and edits a play duration (an image always shown has none). */
export const showsDuration = (c: Pick<MediaClip, "mediaType" | "alwaysShow">) =>
  hasDuration(c.mediaType) && !(c.mediaType === "image" && c.alwaysShow);

export function durationLabel(t: string): string {
  if (t === "sound") return "Duration (seconds)";
  if (t === "video") return "Max duration (seconds)";
  return "Display duration (seconds)";
}

/** 8000 → "8.0s", 1234 → "1.2s". */
export function durationText(ms: number): string {
  return `${(Math.round(ms / 100) / 10).toFixed(1)}s`;
}

/** What Save sends: the editor's copy with the fields the clip's type has no use for set to their neutral values. */
export function clipForSave(c: MediaClip): FullClip {
  const n = normalizeClip(c);
  return {
    ...n,
    alwaysShow: n.mediaType === "image" && n.alwaysShow === true,
    chromaKey: isVisualMedia(n.mediaType) && n.chromaKey !== "" ? n.chromaKey : "",
  };
}

// ----- the placement grid --------------------------------------------------------------------------

export interface Cell {
  col: number;
  row: number;
}

export function cellFromPointer(
  x: number,
  y: number,
  box: { left: number; top: number; width: number; height: number },
): Cell {
  const col = Math.floor(((x - box.left) / box.width) * GRID_COLS);
  const row = Math.floor(((y - box.top) / box.height) * GRID_ROWS);
  return {
    col: Math.min(GRID_COLS - 1, Math.max(0, Number.isFinite(col) ? col : 0)),
    row: Math.min(GRID_ROWS - 1, Math.max(0, Number.isFinite(row) ? row : 0)),
  };
}

export function rectFromCells(a: Cell, b: Cell): Rect {
  return {
    overlayX: Math.min(a.col, b.col),
    overlayY: Math.min(a.row, b.row),
    overlayW: Math.abs(a.col - b.col) + 1,
    overlayH: Math.abs(a.row - b.row) + 1,
  };
}

/**
 * The rectangle after an arrow key: moved one cell, or with Shift its right or bottom edge moved one cell
 * (so it grows or shrinks), always inside the grid and at least one cell big. Null for any other key.
 */
export function rectAfterKey(r: Rect, key: string, shift: boolean): Rect | null {
  const dx = key === "ArrowLeft" ? -1 : key === "ArrowRight" ? 1 : 0;
  const dy = key === "ArrowUp" ? -1 : key === "ArrowDown" ? 1 : 0;
  if (dx === 0 && dy === 0) return null;
  if (shift) {
    return {
      ...r,
      overlayW: Math.min(GRID_COLS - r.overlayX, Math.max(1, r.overlayW + dx)),
      overlayH: Math.min(GRID_ROWS - r.overlayY, Math.max(1, r.overlayH + dy)),
    };
  }
  return {
    ...r,
    overlayX: Math.min(GRID_COLS - r.overlayW, Math.max(0, r.overlayX + dx)),
    overlayY: Math.min(GRID_ROWS - r.overlayH, Math.max(0, r.overlayY + dy)),
  };
}

// ----- the chroma key ------------------------------------------------------------------------------

/** The colour given when it is "#" and six hex digits, else the default key colour. */
export function effectiveColor(color: string): string {
  return /^#[0-9a-fA-F]{6}$/.test(color) ? color : DEFAULT_KEY_COLOR;
}

/** The overlay's address of the clip's file, for the preview; empty while the address is unknown. */
export function previewUrl(overlayUrl: string | null, fileName: string): string {
  if (!overlayUrl) return "";
  return `${overlayUrl.replace(/\/$/, "")}/media/${fileName}`;
}
