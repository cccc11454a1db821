import { useEffect, useRef, useState } from "react";
import { api, errorText } from "../../ipc";
import type { AppSettings, StreamDeckStatus } from "../../ipc/types";
import { CollapsePanel } from "../../ui/CollapsePanel";

interface StreamDeckPanelProps {
  settings: AppSettings;
  onSettings: (fresh: AppSettings) => void;
}

export function StreamDeckPanel({ settings, onSettings }: StreamDeckPanelProps) {
  const [status, setStatus] = useState<StreamDeckStatus | null>(null);
  const [installing, setInstalling] = useState(false);
  const [message, setMessage] = useState("");
  const [error, setError] = useState("");
  const alive = useRef(true);

  const load = async () => {
    try {
      const s = await api.getStreamDeckStatus();
      if (alive.current) setStatus(s);
    } catch (err) {
      if (alive.current) setError(errorText(err));
    }
  };
  useEffect(() => {
    alive.current = true;
    void load();
    return () => {
      alive.current = false;
    };
  }, []);

  const install = async () => {
    if (installing) return;
    setInstalling(true);
    setError("");
    setMessage("");
    try {
      const s = await api.installStreamDeckPlugin();
      if (!alive.current) return;
      setStatus(s);
      const fresh = await api.getSettings();
      if (!alive.current) return;
      onSettings(fresh);
      setMessage(
        "Stream Deck plugin installed. Restart Stream Deck if Wavelark actions don’t appear in the action list.",
      );
    } catch (err) {
      if (alive.current) setError(errorText(err));
    } finally {
      if (alive.current) setInstalling(false);
    }
  };

  const switchControl = async (enabled: boolean) => {
    setError("");
    setMessage("");
    try {
      const s = await api.setStreamDeckControl(enabled);
      if (!alive.current) return;
      setStatus(s);
      const fresh = await api.getSettings();
      if (!alive.current) return;
      onSettings(fresh);
      setMessage(enabled ? "Control API enabled." : "Control API disabled.");
    } catch (err) {
      if (alive.current) setError(errorText(err));
    }
  };

  const usable = status !== null && status.supported && !installing;
  return (
    <CollapsePanel
      title="Stream Deck"
      blurb="Install the Wavelark plugin so Stream Deck can run commands, automations, giveaways, and media."
    >
      {status ? (
        <p className="muted deck-status">
          {status.message}
          {status.installed && status.installPath ? (
            <>
              <br />
              <span className="deck-path">{status.installPath}</span>
            </>
          ) : null}
        </p>
      ) : null}
      <label className="check-row deck-switch">
        <input
          type="checkbox"
          checked={settings.streamDeckControlEnabled === true}
          disabled={!usable}
          onChange={(e) => void switchControl(e.target.checked)}
        />
        <span>
          Enable control API{status ? ` (port ${status.controlPort})` : ""}
        </span>
      </label>
      <div className="btn-row">
        <button type="button" className="btn btn-accent" disabled={!usable} onClick={() => void install()}>
          {installing ? "Installing…" : "Install StreamDeck Integration"}
        </button>
        <button type="button" className="btn btn-ghost" disabled={installing} onClick={() => void load()}>
          Refresh status
        </button>
      </div>
      {message ? <p className="ok-line">{message}</p> : null}
      {error ? <p className="error-line" role="alert">{error}</p> : null}
    </CollapsePanel>
  );
}
