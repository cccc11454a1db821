import { useEffect, useRef, useState } from "react";
import {
  api,
  disableLaunchAtLogin,
  enableLaunchAtLogin,
  errorText,
  hasTray,
  isLaunchAtLoginEnabled,
  openExternal,
} from "../../ipc";
import { useEvent } from "../../ui/useEvent";
import type { AppSettings, UpdateCheck } from "../../ipc/types";
import { applyTheme } from "../../ui/theme";
import { saveFields } from "./saveSettings";

interface AppPanelProps {
  settings: AppSettings;
  onEdit: (patch: Partial<AppSettings>) => void;
  setError: (text: string) => void;
}

/** What closing the window does on this desktop: it depends on whether a tray shows Wavelark's icon. */
export function closingText(tray: boolean | null): string {
  if (tray === true)
    return "Closing the window hides it in the system tray — your bot keeps running. Use “Quit Wavelark” (Ctrl+Q) or Quit in the tray menu to exit.";
  if (tray === false)
    return "This desktop shows no tray icon, so closing the window quits Wavelark and stops the bot. “Quit Wavelark” (Ctrl+Q) does the same.";
  return "Use “Quit Wavelark” (Ctrl+Q) to exit.";
}

export function AppPanel({ settings, onEdit, setError }: AppPanelProps) {
  const [launchAtLogin, setLaunchAtLogin] = useState(false);
  const [version, setVersion] = useState("");
  const [update, setUpdate] = useState<UpdateCheck | null>(null);
  const [checking, setChecking] = useState(false);
  const [upToDate, setUpToDate] = useState("");
  const [tray, setTray] = useState<boolean | null>(null);
  const alive = useRef(true);

  useEvent("tray-changed", (shown) => setTray(shown === true));

  useEffect(() => {
    alive.current = true;
    isLaunchAtLoginEnabled().then(
      (on) => alive.current && setLaunchAtLogin(on),
      () => {},
    );
    hasTray().then(
      (shown) => alive.current && setTray(shown),
      () => {},
    );
    api.getAppVersion().then(
      (v) => alive.current && setVersion(typeof v === "string" ? v : ""),
      () => {},
    );
    api.checkForUpdate().then(
      (u) => {
        if (alive.current && u && u.updateAvailable === true) setUpdate(u);
      },
      () => {},
    );
    return () => {
      alive.current = false;
    };
  }, []);

  const toggleLaunch = async (on: boolean) => {
    try {
      if (on) await enableLaunchAtLogin();
      else await disableLaunchAtLogin();
      if (alive.current) setLaunchAtLogin(on);
    } catch (err) {
      if (alive.current) setError(errorText(err));
    }
  };

  // The box shows the new state at once; a save that fails puts it back and says why.
  const saveOne = async <K extends "timersLiveOnly" | "theme">(key: K, value: AppSettings[K], before: AppSettings[K]) => {
    onEdit({ [key]: value } as Partial<AppSettings>);
    try {
      await saveFields({ [key]: value } as Partial<AppSettings>);
    } catch (err) {
      if (!alive.current) return;
      onEdit({ [key]: before } as Partial<AppSettings>);
      if (key === "theme") applyTheme(String(before || "dark"));
      setError(errorText(err));
    }
  };

  const theme = settings.theme || "dark";
  const check = async () => {
    setChecking(true);
    setUpToDate("");
    setError("");
    try {
      const answer = await api.checkForUpdate();
      if (!alive.current) return;
      setUpdate(answer);
      if (answer && answer.updateAvailable === false) setUpToDate(`You’re up to date (${answer.currentVersion}).`);
    } catch (err) {
      if (!alive.current) return;
      setError(errorText(err));
      setUpdate(null);
    } finally {
      if (alive.current) setChecking(false);
    }
  };

  return (
    <div className="panel">
      <h3>App</h3>
      <label className="check-row">
        <input type="checkbox" checked={launchAtLogin} onChange={(e) => void toggleLaunch(e.target.checked)} />
        <span>Start Wavelark when I sign in</span>
      </label>
      <label className="check-row">
        <input
          type="checkbox"
          checked={settings.timersLiveOnly === true}
          onChange={(e) => void saveOne("timersLiveOnly", e.target.checked, settings.timersLiveOnly)}
        />
        <span>Run timers only while live</span>
      </label>
      <label className="check-row">
        <input
          type="checkbox"
          checked={theme === "light"}
          onChange={(e) => {
            const next = e.target.checked ? "light" : "dark";
            applyTheme(next);
            void saveOne("theme", next, settings.theme);
          }}
        />
        <span>Light mode</span>
      </label>
      <p className="muted">{closingText(tray)} The bot connects automatically when Wavelark starts.</p>
      <hr className="divider" />
      <p className="muted">Version {version || "…"}</p>
      {update && update.updateAvailable === true ? (
        <>
          <p className="ok-line">
            Update available: <strong>{update.latestVersion}</strong>
          </p>
          {update.notes ? <p className="muted">{update.notes}</p> : null}
          <div className="btn-row">
            <button
              type="button"
              className="btn btn-primary"
              onClick={() => openExternal(update.downloadUrl).catch((err) => setError(errorText(err)))}
            >
              Go to downloads
            </button>
          </div>
        </>
      ) : upToDate ? (
        <p className="muted">{upToDate}</p>
      ) : null}
      <div className="btn-row">
        <button type="button" className="btn btn-ghost" disabled={checking} onClick={() => void check()}>
          {checking ? "Checking…" : "Check for updates"}
        </button>
      </div>
    </div>
  );
}
