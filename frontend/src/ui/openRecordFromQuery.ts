import { useEffect, useRef } from "react";
import { useSearchParams } from "react-router";

/**
 * Opens the editor on the record named by "?id=" once the page's list holds it, then drops "id" from
 * the address (other parameters kept) without adding a history entry. An id the list lacks stays.
 */
export function useOpenRecordFromQuery<T extends { id: string }>(list: readonly T[], open: (record: T) => void): void {
  const [params, setParams] = useSearchParams();
  const openRef = useRef(open);
  openRef.current = open;
  const id = params.get("id");
  useEffect(() => {
    if (id === null || list.length === 0) return;
    const record = list.find((r) => r.id === id);
    if (!record) return;
    openRef.current(record);
    setParams(
      (prev) => {
        const next = new URLSearchParams(prev);
        next.delete("id");
        return next;
      },
      { replace: true },
    );
  }, [id, list, setParams]);
}
