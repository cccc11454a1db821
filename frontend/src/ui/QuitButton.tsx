import { useEffect } from "react";
import { quitApp } from "../ipc";

/** Ctrl+Q quits from any screen (the shell has the same shortcut where it sees the key first). */
export function useQuitShortcut() {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.ctrlKey && !e.altKey && !e.shiftKey && !e.metaKey && e.key.toLowerCase() === "q") {
        e.preventDefault();
        void quitApp().catch(() => {});
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
}

/** "Quit Wavelark": the same clean stop as the tray's Quit, reachable on a desktop without a tray. */
export function QuitButton({ className = "" }: { className?: string }) {
  return (
    <button
      type="button"
      className={`btn btn-ghost quit-button ${className}`.trim()}
      title="Quit Wavelark (Ctrl+Q): stops the bot and closes the app"
      aria-keyshortcuts="Control+Q"
      onClick={() => void quitApp().catch(() => {})}
    >
      Quit Wavelark
    </button>
  );
}
