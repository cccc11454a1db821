export const THEME_STORAGE_KEY = "Wavelark-theme";

export type ThemeName = "dark" | "light";

/** Sets the page's theme ("light" only for exactly "light") and remembers it for the next first paint. */
export function applyTheme(theme: string): ThemeName {
  const name: ThemeName = theme === "light" ? "light" : "dark";
  document.documentElement.setAttribute("data-theme", name);
  try {
    localStorage.setItem(THEME_STORAGE_KEY, name);
  } catch {
    // Storage may be unavailable; the attribute alone still themes this run.
  }
  return name;
}

/** Applies the remembered theme again before the first render, rewriting the stored value in its normal form. */
export function applyStoredTheme(): ThemeName {
  let stored: string | null = null;
  try {
    stored = localStorage.getItem(THEME_STORAGE_KEY);
  } catch {
    stored = null;
  }
  return applyTheme(stored === "light" || stored === "dark" ? stored : "dark");
}
