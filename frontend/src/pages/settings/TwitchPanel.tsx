import { type ReactNode, useEffect, useRef, useState } from "react";
import { api, errorText, openExternal } from "../../ipc";
import type { AppSettings } from "../../ipc/types";
import { OAUTH_REDIRECT_URL, SESSION_ENDED, SIGN_IN_SCOPES, TWITCH_LINKS } from "../../ui/constants";
import { NoteLine } from "../../ui/NoteLine";
import { useEvent } from "../../ui/useEvent";
import { saveFields } from "./saveSettings";
import { NO_NOTE, type Note, useDeviceGrant } from "./useDeviceGrant";
import { signedInMessage, twitchFields } from "./rules";
import { useShown } from "../../ui/useLoad";

interface TwitchPanelProps {
  settings: AppSettings;
  onEdit: (patch: Partial<AppSettings>) => void;
  /** Replaces the page's copy with the settings as stored. */
  onReload: (fresh: AppSettings) => void;
  /** Asks the keychain again (after the streamer unlocked it). */
  onRetryKeychain: () => void;
}


/** What the keychain says about the stored sign-in, while it is not simply ready. */
export function keychainLine(settings: AppSettings): Note {
  if (settings.keychain === "checking") return { text: "Twitch sign-in: checking the keychain…", error: false };
  if (settings.keychain === "failed")
    return {
      text:
        settings.keychainError ||
        "The keychain did not answer. Unlock your login keyring, then choose Retry.",
      error: true,
    };
  return NO_NOTE;
}

export function TwitchPanel({ settings, onEdit, onReload, onRetryKeychain }: TwitchPanelProps) {
  const keychain = keychainLine(settings);
  const [sessionEnded, setSessionEnded] = useState(false);
  const alive = useShown();

  // The bot's sign-in and the streamer's ad permission: each outcome shows beside the buttons that caused it.
  const signIn = useDeviceGrant({
    fields: () => twitchFields(settings),
    begin: () => api.startDeviceLogin([...SIGN_IN_SCOPES]),
    successEvent: "auth-success",
    errorEvent: "auth-error",
    onReload,
    grantedText: signedInMessage,
    // Connects, or reconnects a bot that still runs as the account signed in before.
    afterwards: () => api.connectBot(),
  });
  const ads = useDeviceGrant({
    fields: () => twitchFields(settings),
    begin: () => api.startStreamerAdsLogin(),
    successEvent: "ads-auth-success",
    errorEvent: "ads-auth-error",
    onReload,
    grantedText: (fresh) => `Streamer ads authorized for ${fresh.channel}. Reconnect the bot so ad triggers arm.`,
    afterwards: async () => {
      await api.disconnectBot();
      await api.connectBot();
    },
  });
  const setMessage = (text: string) => signIn.setNote({ text, error: false });
  const setError = (text: string) => signIn.setNote({ text, error: true });
  const { note, code } = signIn;
  const adsNote = ads.note;
  const adsCode = ads.code;

  // Twitch revoked the session: the way back is the Connect button, so the reason stands beside it.
  const readStatus = () => {
    api
      .getStatus()
      .then((status) => {
        if (alive.current) setSessionEnded(status?.lastError === SESSION_ENDED);
      })
      .catch(() => {});
  };
  useEffect(readStatus, [alive]);
  useEvent("status-changed", readStatus);

  // Cancel stops the sign-in in the core too: no more polls, and an authorization Twitch gives later is dropped.
  const cancelSignIn = () => {
    api.cancelDeviceLogin().catch(() => {});
  };

  const botMode = settings.accountMode === "bot";
  const channelText = settings.channel || "your channel";
  const open = (url: string) => openExternal(url).catch((err) => setError(errorText(err)));

  const save = async () => {
    try {
      await saveFields(twitchFields(settings));
      if (alive.current) setMessage("Settings saved.");
    } catch (err) {
      if (alive.current) setError(errorText(err));
    }
  };

  const logout = async () => {
    try {
      await api.logout();
    } catch (err) {
      if (alive.current) setError(errorText(err));
      return;
    }
    if (!alive.current) return;
    signIn.close();
    setMessage("Logged out. Use Connect with Twitch to sign in again.");
  };

  const adsLabel = adsCode
    ? "Waiting…"
    : settings.streamerAdsAuthorized
      ? "Re-authorize streamer for ads"
      : "Authorize streamer for ads";

  return (
    <div className="panel">
      <h3>Twitch</h3>
      <div className="field">
        <label htmlFor="settings-client-id">Client ID</label>
        <input
          id="settings-client-id"
          className="input"
          value={settings.clientId}
          onChange={(e) => onEdit({ clientId: e.target.value })}
          autoComplete="off"
          spellCheck={false}
        />
      </div>
      <p className="hint">
        Need one? Create a <strong>Public</strong> app named Wavelark, set redirect URL to{" "}
        <code>{OAUTH_REDIRECT_URL}</code>, then copy Client ID (not the secret) from{" "}
        <button type="button" className="linkish" onClick={() => void open(TWITCH_LINKS.apps)}>
          Twitch Developer Console
        </button>
        .
      </p>
      <div className="field">
        <label htmlFor="settings-channel">Channel</label>
        <input
          id="settings-channel"
          className="input"
          value={settings.channel}
          onChange={(e) => onEdit({ channel: e.target.value })}
          autoComplete="off"
          spellCheck={false}
        />
      </div>
      <div className="field">
        <label htmlFor="settings-bot-login">Bot login</label>
        <input
          id="settings-bot-login"
          className="input"
          value={settings.botLogin}
          onChange={(e) => onEdit({ botLogin: e.target.value })}
          autoComplete="off"
          spellCheck={false}
        />
      </div>
      <div className="field">
        <label htmlFor="settings-account-mode">Account mode</label>
        <select
          id="settings-account-mode"
          className="input"
          value={botMode ? "bot" : "streamer"}
          onChange={(e) => onEdit({ accountMode: e.target.value })}
        >
          <option value="streamer">Streamer account</option>
          <option value="bot">Separate bot account</option>
        </select>
      </div>
      <div className="btn-row">
        <button type="button" className="btn btn-primary" onClick={() => void save()}>
          Save
        </button>
        <button
          type="button"
          className="btn btn-accent"
          disabled={signIn.busy || settings.clientId === ""}
          onClick={() => void signIn.start()}
        >
          {code ? "Waiting…" : "Connect with Twitch"}
        </button>
        {sessionEnded && !code ? (
          <span className="hint error-line" role="status">
            {SESSION_ENDED}
          </span>
        ) : null}
        <button type="button" className="btn btn-ghost" onClick={() => void logout()}>
          Log out
        </button>
      </div>
      <NoteLine text={note.text} error={note.error} />
      {keychain.text ? (
        <div className={keychain.error ? "retry-line keychain-line" : "muted keychain-line"} role="status">
          <span>{keychain.text}</span>
          {keychain.error ? (
            <button type="button" className="btn btn-ghost" onClick={onRetryKeychain}>
              Retry
            </button>
          ) : null}
        </div>
      ) : null}
      {botMode ? (
        <>
          <p className="hint">
            Separate bot mode: authorize while logged into Twitch as your <strong>bot</strong> account — not{" "}
            {channelText}. Switch accounts in the browser first if needed.
          </p>
          <h4>Ad break triggers</h4>
          <p className="hint">
            Twitch only allows the <strong>streamer</strong> account to listen for midroll ads. Authorize{" "}
            {channelText} separately (bot stays used for chat).
          </p>
          <div className="btn-row">
            <button
              type="button"
              className="btn btn-accent"
              disabled={ads.busy || settings.clientId === "" || settings.channel === ""}
              onClick={() => void ads.start()}
            >
              {adsLabel}
            </button>
          </div>
          <NoteLine text={adsNote.text} error={adsNote.error} />
          {settings.streamerAdsAuthorized && !adsCode ? (
            <p className="hint ok-line">Streamer ads authorization is saved.</p>
          ) : null}
          {adsCode ? (
            <DeviceCodeBox
              label="Streamer ads code"
              userCode={adsCode.userCode}
              onOpen={() => void open(adsCode.verificationUri)}
              onCancel={() => {
                cancelSignIn();
                ads.close();
              }}
            >
              Log into Twitch as <strong>{settings.channel}</strong>, enter this code, then Authorize.
            </DeviceCodeBox>
          ) : null}
        </>
      ) : (
        <p className="hint">
          Ad break automations need a fresh Twitch connect after updating — use <strong>Connect with Twitch</strong> so{" "}
          <code>channel:read:ads</code> is granted. Only midroll ads fire (Run Ad / Ads Manager), not every preroll.
        </p>
      )}
      {code ? (
        <DeviceCodeBox
          label="Sign-in code"
          userCode={code.userCode}
          onOpen={() => void open(code.verificationUri)}
          onCancel={() => {
            cancelSignIn();
            signIn.close();
          }}
        >
          Enter this code on Twitch, then click <strong>Authorize</strong>.
        </DeviceCodeBox>
      ) : null}
    </div>
  );
}

interface DeviceCodeBoxProps {
  label: string;
  userCode: string;
  onOpen: () => void;
  onCancel: () => void;
  children: ReactNode;
}

/** A device code waiting to be entered on Twitch: what to do, the code, and the way back to Twitch or out. */
function DeviceCodeBox({ label, userCode, onOpen, onCancel, children }: DeviceCodeBoxProps) {
  // The code appears below the buttons that asked for it, often below the fold: bring it into view.
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    box.current?.scrollIntoView?.({ block: "nearest" });
  }, []);
  return (
    <div ref={box} className="device-code">
      <p className="hint">{children}</p>
      <div className="code-box" aria-label={label}>
        {userCode}
      </div>
      <div className="btn-row">
        <button type="button" className="btn btn-ghost" onClick={onOpen}>
          Open Twitch again
        </button>
        <button type="button" className="btn btn-ghost" onClick={onCancel}>
          Cancel
        </button>
      </div>
    </div>
  );
}
