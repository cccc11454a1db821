// What a number field stores for the text typed into it. The field keeps the text while it is edited and
// shows the stored value once it loses focus, so typing over a value never jumps to the floor midway.

/** The number typed; an empty field, 0 or no number gives `floor` (a negative number stays as typed). */
export function orFloor(floor: number): (text: string) => number {
  return (text) => {
    const n = Number(text);
    return text.trim() === "" || Number.isNaN(n) || n === 0 ? floor : n;
  };
}

/** The number typed, within lo…hi; an empty field or no number gives lo. A fraction stays. */
export function clamped(lo: number, hi: number): (text: string) => number {
  return (text) => {
    const n = Number(text);
    if (text.trim() === "" || Number.isNaN(n)) return lo;
    return Math.min(hi, Math.max(lo, n));
  };
}

/** Blank is none; anything else its number. */
export function blankIsNone(text: string): number | null {
  const n = Number(text);
  return text.trim() === "" || Number.isNaN(n) ? null : n;
}
