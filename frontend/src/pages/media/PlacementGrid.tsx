import { useRef, useState, type KeyboardEvent, type PointerEvent } from "react";
import { cellFromPointer, GRID_COLS, GRID_ROWS, rectAfterKey, rectFromCells, type Cell, type Rect } from "./mediaRules";

interface PlacementGridProps extends Rect {
  onChange: (rect: Rect) => void;
}

const CELLS = Array.from({ length: GRID_COLS * GRID_ROWS }, (_, i) => i);

/**
 * The 16 × 9 overlay grid: a drag from one cell to another chooses the rectangle they span, reported once
 * when the pointer is released. With the focus on the grid, the arrow keys move the rectangle one cell and
 * Shift with an arrow moves its right or bottom edge.
 */
export function PlacementGrid({ overlayX, overlayY, overlayW, overlayH, onChange }: PlacementGridProps) {
  const [anchor, setAnchor] = useState<Cell | null>(null);
  const [preview, setPreview] = useState<Rect | null>(null);
  const latest = useRef(onChange);
  latest.current = onChange;
  const anchorRef = useRef<Cell | null>(null);

  const cellAt = (e: PointerEvent<HTMLDivElement>) => cellFromPointer(e.clientX, e.clientY, e.currentTarget.getBoundingClientRect());

  const onPointerDown = (e: PointerEvent<HTMLDivElement>) => {
    e.preventDefault();
    e.currentTarget.focus();
    const cell = cellAt(e);
    anchorRef.current = cell;
    setAnchor(cell);
    setPreview(rectFromCells(cell, cell));
    try {
      e.currentTarget.setPointerCapture(e.pointerId);
    } catch {
      // Without capture the drag still ends on a release over the grid.
    }
  };
  const onPointerMove = (e: PointerEvent<HTMLDivElement>) => {
    if (!anchorRef.current) return;
    setPreview(rectFromCells(anchorRef.current, cellAt(e)));
  };
  const onPointerUp = (e: PointerEvent<HTMLDivElement>) => {
    const a = anchorRef.current;
    if (!a) return;
    const rect = rectFromCells(a, cellAt(e));
    anchorRef.current = null;
    setAnchor(null);
    setPreview(null);
    latest.current(rect);
    try {
      e.currentTarget.releasePointerCapture(e.pointerId);
    } catch {
      // The pointer may be gone already.
    }
  };
  // A drag the system ends without a release changes nothing.
  const onPointerCancel = () => {
    anchorRef.current = null;
    setAnchor(null);
    setPreview(null);
  };
  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (anchor) return;
    const next = rectAfterKey({ overlayX, overlayY, overlayW, overlayH }, e.key, e.shiftKey);
    if (!next) return;
    e.preventDefault();
    latest.current(next);
  };

  const shown = preview ?? { overlayX, overlayY, overlayW, overlayH };
  return (
    <div
      className="place-grid"
      role="group"
      aria-label="Overlay placement grid"
      aria-description="Drag across the cells, or use the arrow keys to move and Shift with the arrow keys to resize."
      tabIndex={0}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={onPointerUp}
      onPointerCancel={onPointerCancel}
      onKeyDown={onKeyDown}
    >
      {CELLS.map((i) => {
        const col = i % GRID_COLS;
        const row = Math.floor(i / GRID_COLS);
        const on =
          shown.overlayX <= col &&
          col < shown.overlayX + shown.overlayW &&
          shown.overlayY <= row &&
          row < shown.overlayY + shown.overlayH;
        return <div key={i} className={on ? "place-cell on" : "place-cell"} aria-hidden="true" />;
      })}
    </div>
  );
}
