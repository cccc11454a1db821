import { useState, type ReactNode } from "react";

/** How many rows a long list shows at a time. */
export const LIST_PAGE_ROWS = 100;

const count = (n: number) => n.toLocaleString("en-US");

/**
 * One page of a long list at a time: a library of 100,000 records must not put 100,000 rows in the page (the
 * window would stop answering while it lays them out). A list that shrank (a delete, a reload) keeps the
 * last page that still has rows. `pager` is the range and the Previous/Next buttons, or null for a short list.
 */
export function usePaging<T>(items: readonly T[]): { shown: readonly T[]; pager: ReactNode } {
  const [first, setFirst] = useState(0);
  const lastFirst = Math.max(0, Math.floor((items.length - 1) / LIST_PAGE_ROWS) * LIST_PAGE_ROWS);
  const from = Math.min(first, lastFirst);
  if (items.length <= LIST_PAGE_ROWS) return { shown: items, pager: null };
  const shown = items.slice(from, from + LIST_PAGE_ROWS);
  const pager = (
    <div className="btn-row pager">
      <span className="pager-range">
        {count(from + 1)}–{count(from + shown.length)} of {count(items.length)}
      </span>
      <button
        type="button"
        className="btn btn-ghost"
        disabled={from === 0}
        onClick={() => setFirst(Math.max(0, from - LIST_PAGE_ROWS))}
      >
        Previous
      </button>
      <button
        type="button"
        className="btn btn-ghost"
        disabled={from + LIST_PAGE_ROWS >= items.length}
        onClick={() => setFirst(from + LIST_PAGE_ROWS)}
      >
        Next
      </button>
    </div>
  );
  return { shown, pager };
}
