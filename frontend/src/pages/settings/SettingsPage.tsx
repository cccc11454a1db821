import { useCallback, useEffect, useState } from "react";
import { api } from "../../ipc";
import type { AppSettings } from "../../ipc/types";
import { applyTheme } from "../../ui/theme";
import { useEvent } from "../../ui/useEvent";
import { AppPanel } from "./AppPanel";
import { BackupPanel } from "./BackupPanel";
import { StreamDeckPanel } from "./StreamDeckPanel";
import { StreamElementsImportPanel } from "./StreamElementsImportPanel";
import { TwitchPanel } from "./TwitchPanel";

export function SettingsPage() {
  const [settings, setSettings] = useState<AppSettings | null>(null);
  const [error, setError] = useState("");

  useEffect(() => {
    let live = true;
    api.getSettings().then(
      (s) => {
        if (!live) return;
        setSettings(s);
        applyTheme(s.theme || "dark");
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);

  // Only what the keychain decides is taken from a fresh read: fields being typed into stay as they are.
  const askKeychain = useCallback(async (again = false) => {
    try {
      const fresh = again ? await api.recheckKeychain() : await api.getSettings();
      setSettings((s) =>
        s
          ? {
              ...s,
              keychain: fresh.keychain,
              keychainError: fresh.keychainError,
              streamerAdsAuthorized: fresh.streamerAdsAuthorized,
            }
          : s,
      );
    } catch {
      // The line keeps saying what it said; Retry stays.
    }
  }, []);
  useEvent("keychain-changed", () => void askKeychain());

  const edit = useCallback((patch: Partial<AppSettings>) => {
    setSettings((s) => (s ? { ...s, ...patch } : s));
  }, []);

  if (!settings) return null;
  return (
    <>
      <div className="page-head">
        <div>
          <h1>Settings</h1>
          <p className="subtitle">Twitch connection, startup, Stream Deck, StreamElements import, backups, and reset.</p>
        </div>
      </div>
      {error ? (
        <p className="error-line" role="alert">
          {error}
        </p>
      ) : null}
      <div className="grid-2 settings-grid">
        <TwitchPanel settings={settings} onEdit={edit} onReload={setSettings} onRetryKeychain={() => void askKeychain(true)} />
        <AppPanel settings={settings} onEdit={edit} setError={setError} />
      </div>
      <StreamElementsImportPanel />
      <StreamDeckPanel settings={settings} onSettings={setSettings} />
      <BackupPanel />
    </>
  );
}
