import { useCallback, useEffect, useRef, useState } from "react";
import { errorText } from "../ipc";

export interface PageLoad {
  /** Loads again; true when the answer was applied. */
  reload: () => Promise<boolean>;
  /** The page's one error line: a failed load or a failed action ("" when none). */
  error: string;
  /** True while the error line holds a failed load, so it offers "Retry". */
  loadFailed: boolean;
  /** Shows a failed action's text in the error line. */
  report: (err: unknown) => void;
  clearError: () => void;
}

/**
 * Loads a page's data when the page is shown and on every reload: the newest answer is applied, and none
 * after the page was left. A failure keeps what is shown and puts its text in the page's error line.
 */
export function useLoad<T>(load: () => Promise<T>, apply: (value: T) => void): PageLoad {
  const [error, setError] = useState("");
  const [loadFailed, setLoadFailedState] = useState(false);
  const failed = useRef(false);
  const setLoadFailed = useCallback((on: boolean) => {
    failed.current = on;
    setLoadFailedState(on);
  }, []);
  const shown = useRef(false);
  const latest = useRef(0);
  const loadRef = useRef(load);
  const applyRef = useRef(apply);
  loadRef.current = load;
  applyRef.current = apply;

  const reload = useCallback(async (): Promise<boolean> => {
    const ticket = ++latest.current;
    try {
      const value = await loadRef.current();
      if (!shown.current || ticket !== latest.current) return false;
      applyRef.current(value);
      if (failed.current) {
        setError("");
        setLoadFailed(false);
      }
      return true;
    } catch (err) {
      if (!shown.current || ticket !== latest.current) return false;
      setError(errorText(err));
      setLoadFailed(true);
      return false;
    }
  }, [setLoadFailed]);

  useEffect(() => {
    shown.current = true;
    void reload();
    return () => {
      shown.current = false;
    };
  }, [reload]);

  const report = useCallback((err: unknown) => {
    if (!shown.current) return;
    setError(errorText(err));
    setLoadFailed(false);
  }, [setLoadFailed]);
  const clearError = useCallback(() => {
    setError("");
    setLoadFailed(false);
  }, [setLoadFailed]);

  return { reload, error, loadFailed, report, clearError };
}

/** A list answer as a list: anything else (an answer from an older core, say) counts as empty. */
export function asList<T>(value: T[] | null | undefined): T[] {
  return Array.isArray(value) ? value : [];
}

/** True while the calling component is shown: async work that ends after it left changes nothing. */
export function useShown(): { readonly current: boolean } {
  const shown = useRef(false);
  useEffect(() => {
    shown.current = true;
    return () => {
      shown.current = false;
    };
  }, []);
  return shown;
}
