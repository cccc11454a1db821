import { useEffect, useRef, useState, type ReactNode } from "react";
import { api, errorText, openExternal } from "../ipc";
import type { AppSettings, DeviceCodeResponse } from "../ipc/types";
import { OAUTH_REDIRECT_URL, SIGN_IN_SCOPES, TWITCH_LINKS } from "../shell/constants";
import { useEvent } from "../shell/useEvent";

type Step = "welcome" | "account" | "guide" | "paste" | "bot-create" | "bot-mod" | "bot-channel" | "authorize" | "done";
type Road = "walkthrough" | "paste";

const LAST_GUIDE_PAGE = 3;

// Links are a convenience: one that does not open leaves the user where they are.
function open(url: string): void {
  openExternal(url).catch(() => {});
}

function ProgressBar({ count, reached }: { count: number; reached: number }) {
  return (
    <div className="guide-progress">
      {Array.from({ length: count }, (_, i) => (
        <span key={i} className={i <= reached ? "on" : undefined} />
      ))}
    </div>
  );
}

export function BotSetupProgress({ step, includeClientId }: { step: number; includeClientId: boolean }) {
  const stages = includeClientId ? ["Create bot", "Client ID", "Mod bot", "Channel"] : ["Create bot", "Mod bot", "Channel"];
  return (
    <div className="bot-progress">
      <ProgressBar count={stages.length} reached={step} />
      <div className="guide-step-label">
        Bot setup · Step {step + 1} of {stages.length} · {stages[step]}
      </div>
    </div>
  );
}

interface ClientIdGuideProps {
  step: number;
  clientId: string;
  onClientId: (value: string) => void;
  accountMode: string;
  botLoginHint: string;
  onBack: () => void;
  onNext: () => void;
}

export function ClientIdGuide({ step, clientId, onClientId, accountMode, botLoginHint, onBack, onNext }: ClientIdGuideProps) {
  const bot = accountMode === "bot";
  const account = bot ? botLoginHint || "your bot account" : "your streamer account";
  let title: string;
  let body: ReactNode;
  if (step === 0) {
    title = "Open the Twitch Developer Console";
    body = (
      <>
        <p className="lead">You’ll land on the Console dashboard (Extensions, Organizations, Applications). That’s expected.</p>
        <ol className="guide-list">
          <li>Click the button below to open Twitch Developers.</li>
          <li>
            Log in as <strong>{account}</strong>
            {bot ? " — not your streamer account." : " if asked."}
          </li>
          <li>
            You should see an <strong>Applications</strong> section on the dashboard.
          </li>
        </ol>
        <div className="btn-row">
          <button type="button" className="btn btn-accent" onClick={() => open(TWITCH_LINKS.console)}>
            Open Twitch Developer Console
          </button>
        </div>
      </>
    );
  } else if (step === 1) {
    title = "Register your application";
    body = (
      <>
        <p className="lead">
          On the dashboard, under <strong>Applications</strong>, click <strong>Register Your Application</strong>. Then fill
          the form with these values:
        </p>
        <div className="guide-card">
          {[
            ["Name", "Pick any name you like"],
            ["OAuth Redirect URL", OAUTH_REDIRECT_URL],
            ["Category", "Chat Bot"],
            ["Client Type", "Public"],
          ].map(([label, value]) => (
            <div className="guide-row" key={label}>
              <span>{label}</span>
              <strong>{value}</strong>
            </div>
          ))}
        </div>
        <ol className="guide-list">
          <li>
            Choose <strong>Public</strong>, not Confidential.
          </li>
          <li>The name is only a Console label — it does not affect chat.</li>
          <li>When the form is complete, create the application at the bottom of the page.</li>
          <li>Already have an app? Skip ahead — find it in your Applications list.</li>
        </ol>
        <div className="btn-row">
          <button type="button" className="btn btn-accent" onClick={() => open(TWITCH_LINKS.registerApp)}>
            Open register form
          </button>
          <button type="button" className="btn btn-ghost" onClick={() => open(TWITCH_LINKS.console)}>
            Open dashboard
          </button>
        </div>
      </>
    );
  } else if (step === 2) {
    title = "Copy the Client ID";
    body = (
      <>
        <p className="lead">
          Back on the Console, find your app under Applications and click <strong>Manage</strong>.
        </p>
        <ol className="guide-list">
          <li>
            Copy <strong>Client ID</strong> only — do not copy Client Secret.
          </li>
          <li>Client ID is a long string of letters and numbers.</li>
        </ol>
        <div className="btn-row">
          <button type="button" className="btn btn-accent" onClick={() => open(TWITCH_LINKS.apps)}>
            Open my applications list
          </button>
        </div>
      </>
    );
  } else {
    title = "Paste it here";
    body = (
      <>
        <p className="lead">Paste the Client ID you copied from Twitch.</p>
        <div className="field">
          <label htmlFor="guide-client-id">Client ID</label>
          <input
            id="guide-client-id"
            value={clientId}
            placeholder="Paste here"
            autoFocus
            autoComplete="off"
            spellCheck={false}
            onChange={(e) => onClientId(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") onNext();
            }}
          />
        </div>
      </>
    );
  }
  return (
    <>
      {bot ? <BotSetupProgress step={1} includeClientId /> : <ProgressBar count={4} reached={step} />}
      <div className="guide-step-label">
        {bot ? "Client ID" : "Getting started"} · Step {step + 1} of 4
      </div>
      <h2 className="guide-title">{title}</h2>
      {body}
      <div className="btn-row">
        <button type="button" className="btn btn-ghost" onClick={onBack}>
          Back
        </button>
        <button type="button" className="btn btn-primary" onClick={onNext}>
          {step === LAST_GUIDE_PAGE ? "Save & continue" : "Next"}
        </button>
      </div>
    </>
  );
}

interface SetupWizardProps {
  onDone: () => void;
}

export function SetupWizard({ onDone }: SetupWizardProps) {
  const [step, setStep] = useState<Step>("welcome");
  const [road, setRoad] = useState<Road>("walkthrough");
  const [guidePage, setGuidePage] = useState(0);
  const [settings, setSettingsState] = useState<AppSettings | null>(null);
  const [loadError, setLoadError] = useState("");
  const [reloadError, setReloadError] = useState("");
  const [deviceCode, setDeviceCode] = useState<DeviceCodeResponse | null>(null);
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const [botLoginHint, setBotLoginHint] = useState("");
  const [refused, setRefused] = useState(false);
  const [finishing, setFinishing] = useState(false);
  // Saves run one after another from event handlers; the ref is the copy each of them merges into.
  const copy = useRef<AppSettings | null>(null);
  const alive = useRef(true);

  const setCopy = (next: AppSettings) => {
    copy.current = next;
    setSettingsState(next);
  };
  const edit = (change: Partial<AppSettings>) => {
    if (copy.current) setCopy({ ...copy.current, ...change });
  };
  const save = async (change: Partial<AppSettings>): Promise<boolean> => {
    edit(change);
    if (!copy.current) return false;
    try {
      await api.saveSettings(copy.current);
      return true;
    } catch {
      return false;
    }
  };

  const load = async () => {
    setLoadError("");
    try {
      const loaded = await api.getSettings();
      if (!alive.current) return;
      setCopy(loaded);
      if (loaded.clientId) {
        setRoad("paste");
        setStep("paste");
      }
    } catch (err) {
      if (alive.current) setLoadError(errorText(err));
    }
  };

  useEffect(() => {
    alive.current = true;
    void load();
    return () => {
      alive.current = false;
    };
    // Loaded once when the wizard is shown.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const signedIn = async () => {
    setReloadError("");
    try {
      const loaded = await api.getSettings();
      if (!alive.current) return;
      setCopy(loaded);
      setDeviceCode(null);
      // What went wrong on the way (a browser that did not open, an earlier refused code) is over now.
      setError("");
      setStep("done");
    } catch (err) {
      // Twitch accepted the sign-in, but without the stored account the wizard cannot move on.
      if (alive.current) setReloadError(errorText(err));
    }
  };

  useEvent("auth-success", () => void signedIn());
  useEvent("auth-error", (payload) => {
    setError(errorText(payload));
    // The code is spent: nothing is waited for any more.
    setRefused(true);
  });

  const startSignIn = async () => {
    setBusy(true);
    setError("");
    try {
      const code = await api.startDeviceLogin([...SIGN_IN_SCOPES]);
      if (!alive.current) return;
      setRefused(false);
      setDeviceCode(code);
      setStep("authorize");
      await openExternal(code.verificationUri);
    } catch (err) {
      if (alive.current) setError(errorText(err));
    } finally {
      if (alive.current) setBusy(false);
    }
  };

  const finish = async () => {
    setFinishing(true);
    try {
      await api.completeSetup();
    } catch (err) {
      if (alive.current) {
        setError(errorText(err));
        setFinishing(false);
      }
      return;
    }
    try {
      await api.connectBot();
    } catch {
      // The dashboard shows the bot as offline; setup is still complete.
    }
    onDone();
  };

  const retryLine = (text: string, retry: () => void) => (
    <div className="retry-line">
      <span>{text}</span>
      <button type="button" className="btn btn-ghost" onClick={retry}>
        Retry
      </button>
    </div>
  );

  let content: ReactNode = null;
  if (!settings) {
    content = loadError !== "" ? retryLine(loadError, () => void load()) : null;
  } else {
    content = renderStep();
  }

  function renderStep(): ReactNode {
    const s = settings!;
    const bot = s.accountMode === "bot";
    const walkthrough = road === "walkthrough";
    switch (step) {
      case "welcome":
        return (
          <>
            <p className="lead">
              Let’s get Wavelark talking to Twitch. We’ll help you create a free <strong>Client ID</strong> and connect your
              account — about two minutes, one time only.
            </p>
            <div className="choice-grid">
              <button
                type="button"
                className="choice"
                onClick={() => {
                  setRoad("walkthrough");
                  setStep("account");
                }}
              >
                <span className="choice-title">Walk me through getting started</span>
                <span className="choice-desc">Choose bot or your own account, then we’ll guide you step by step.</span>
              </button>
              <button
                type="button"
                className="choice"
                onClick={() => {
                  setRoad("paste");
                  setStep("paste");
                }}
              >
                <span className="choice-title">I have a Client ID</span>
                <span className="choice-desc">Paste it and continue.</span>
              </button>
            </div>
          </>
        );
      case "paste": {
        const pasteContinue = async () => {
          if (await save({ clientId: s.clientId })) setStep("account");
        };
        return (
          <>
            <p className="lead">Paste your Twitch Client ID below.</p>
            <div className="field">
              <label htmlFor="paste-client-id">Client ID</label>
              <input
                id="paste-client-id"
                value={s.clientId}
                placeholder="Looks like: abcdefghijklmnopqrstuvwxyz1234"
                autoFocus
                autoComplete="off"
                spellCheck={false}
                onChange={(e) => edit({ clientId: e.target.value.trim() })}
                onKeyDown={(e) => {
                  if (e.key === "Enter" && s.clientId !== "") void pasteContinue();
                }}
              />
            </div>
            <p className="hint">
              Find it at{" "}
              <button type="button" className="linkish" onClick={() => open(TWITCH_LINKS.apps)}>
                Twitch Developer Console → Applications
              </button>
              . Open your app and copy <strong>Client ID</strong> (not the secret).
            </p>
            <div className="btn-row">
              <button type="button" className="btn btn-ghost" onClick={() => setStep("welcome")}>
                Back
              </button>
              <button
                type="button"
                className="btn btn-ghost"
                onClick={() => {
                  setRoad("walkthrough");
                  setStep("account");
                }}
              >
                Need help instead?
              </button>
              <button
                type="button"
                className="btn btn-primary"
                disabled={s.clientId === ""}
                onClick={() => void pasteContinue()}
              >
                Continue
              </button>
            </div>
          </>
        );
      }
      case "account": {
        const primary = bot ? "Continue with bot setup" : walkthrough ? "Continue" : "Connect with Twitch";
        return (
          <>
            <p className="lead">Bot or your own account?</p>
            <p className="hint">Who should appear in chat when Wavelark replies?</p>
            <div className="choice-grid">
              <button
                type="button"
                className={bot ? "choice selected" : "choice"}
                aria-pressed={bot}
                onClick={() => void save({ accountMode: "bot" })}
              >
                <span className="choice-title">A separate bot account</span>
                <span className="choice-desc">
                  Replies show under a bot name. We’ll walk you through creating a second Twitch account if you need one.
                </span>
              </button>
              <button
                type="button"
                className={s.accountMode === "streamer" ? "choice selected" : "choice"}
                aria-pressed={s.accountMode === "streamer"}
                onClick={() => void save({ accountMode: "streamer" })}
              >
                <span className="choice-title">My own account</span>
                <span className="choice-desc">
                  Replies show as you. Log in with the same Twitch account you stream on — no extra account needed.
                </span>
              </button>
            </div>
            <div className="btn-row">
              <button type="button" className="btn btn-ghost" onClick={() => setStep(walkthrough ? "welcome" : "paste")}>
                Back
              </button>
              <button
                type="button"
                className="btn btn-primary"
                disabled={busy || s.accountMode === ""}
                onClick={async () => {
                  if (!(await save({ accountMode: s.accountMode }))) return;
                  if (bot) setStep("bot-create");
                  else if (walkthrough) {
                    setGuidePage(0);
                    setStep("guide");
                  } else void startSignIn();
                }}
              >
                {primary}
              </button>
            </div>
          </>
        );
      }
      case "guide":
        return (
          <ClientIdGuide
            step={guidePage}
            clientId={s.clientId}
            onClientId={(value) => edit({ clientId: value.trim() })}
            accountMode={bot ? "bot" : "streamer"}
            botLoginHint={botLoginHint}
            onBack={() => {
              if (guidePage > 0) setGuidePage(guidePage - 1);
              else setStep(bot ? "bot-create" : "account");
            }}
            onNext={async () => {
              if (guidePage < LAST_GUIDE_PAGE) {
                setError("");
                setGuidePage(guidePage + 1);
                return;
              }
              if (s.clientId === "") {
                setError("Paste your Client ID to continue.");
                return;
              }
              setError("");
              if (!(await save({ clientId: s.clientId }))) return;
              if (bot) setStep("bot-mod");
              else void startSignIn();
            }}
          />
        );
      case "bot-create":
        return (
          <>
            <BotSetupProgress step={0} includeClientId={walkthrough} />
            <h2 className="guide-title">Create the bot Twitch account</h2>
            <p className="lead">
              The bot needs its own Twitch login — separate from your streamer account. Skip ahead if you already have one.
            </p>
            <ol className="guide-list">
              <li>Open signup and register a new account (e.g. YourNameBot).</li>
              <li>Verify email if Twitch asks — you’ll need it to log in.</li>
              <li>Remember that username; you’ll use it next.</li>
            </ol>
            <div className="field">
              <label htmlFor="bot-login-hint">Bot username (optional reminder)</label>
              <input
                id="bot-login-hint"
                value={botLoginHint}
                placeholder="e.g. nightowlbot"
                autoComplete="off"
                spellCheck={false}
                onChange={(e) => setBotLoginHint(e.target.value.trim())}
              />
            </div>
            <div className="btn-row">
              <button type="button" className="btn btn-accent" onClick={() => open(TWITCH_LINKS.signup)}>
                Open Twitch signup
              </button>
            </div>
            <div className="btn-row">
              <button type="button" className="btn btn-ghost" onClick={() => setStep("account")}>
                Back
              </button>
              <button
                type="button"
                className="btn btn-primary"
                onClick={() => {
                  if (walkthrough) {
                    setGuidePage(0);
                    setStep("guide");
                  } else setStep("bot-mod");
                }}
              >
                I have a bot account
              </button>
            </div>
          </>
        );
      case "bot-mod":
        return (
          <>
            <BotSetupProgress step={walkthrough ? 2 : 1} includeClientId={walkthrough} />
            <h2 className="guide-title">Make the bot a moderator</h2>
            <p className="lead">
              Log into Twitch as your <strong>streamer</strong> account, open your chat, and mod the bot so it can send
              messages reliably.
            </p>
            <div className="guide-card">
              <div className="guide-row">
                <span>In your chat, type</span>
                <strong>/mod {botLoginHint || "BotName"}</strong>
              </div>
            </div>
            <p className="hint">You can also add the bot as a mod from Creator Dashboard → Community → Roles → Moderators.</p>
            <div className="btn-row">
              <button
                type="button"
                className="btn btn-ghost"
                onClick={() => setStep(walkthrough ? "guide" : "bot-create")}
              >
                Back
              </button>
              <button type="button" className="btn btn-primary" onClick={() => setStep("bot-channel")}>
                Next
              </button>
            </div>
          </>
        );
      case "bot-channel": {
        const channel = s.channel;
        const connectAsBot = async () => {
          if (await save({ accountMode: "bot", channel: channel.trim() })) void startSignIn();
        };
        return (
          <>
            <BotSetupProgress step={walkthrough ? 3 : 2} includeClientId={walkthrough} />
            <h2 className="guide-title">Your stream channel</h2>
            <p className="lead">Enter the channel Wavelark should join — your streamer username, not the bot’s.</p>
            <div className="field">
              <label htmlFor="bot-channel">Channel (streamer username)</label>
              <input
                id="bot-channel"
                value={channel}
                placeholder="yourchannel"
                autoFocus
                autoComplete="off"
                spellCheck={false}
                onChange={(e) => edit({ channel: e.target.value })}
                onKeyDown={(e) => {
                  if (e.key === "Enter" && !busy && channel.trim() !== "") void connectAsBot();
                }}
              />
            </div>
            <p className="hint">
              Next you’ll authorize while logged into Twitch as <strong>{botLoginHint || "the bot"}</strong>
              {channel !== "" ? ` — not as ${channel}` : " — not as your streamer"}.
            </p>
            <div className="btn-row">
              <button type="button" className="btn btn-ghost" onClick={() => setStep("bot-mod")}>
                Back
              </button>
              <button
                type="button"
                className="btn btn-primary"
                disabled={busy || channel.trim() === ""}
                onClick={() => void connectAsBot()}
              >
                Connect as bot
              </button>
            </div>
          </>
        );
      }
      case "authorize":
        if (!deviceCode) return null;
        return (
          <>
            <p className="lead">
              Enter this code on Twitch, then click <strong>Authorize</strong>.
            </p>
            {bot ? (
              <p className="hint">
                Twitch must be signed in as <strong>{botLoginHint || "your bot"}</strong>
                {s.channel !== "" ? (
                  <>
                    {" "}— not <strong>{s.channel}</strong>
                  </>
                ) : null}
                . Switch accounts in the browser before authorizing, or replies will post as you.
              </p>
            ) : (
              <p className="hint">Authorize while logged in as your streamer account. Replies will show under that name.</p>
            )}
            <div className="code-box" aria-label="Sign-in code">
              {deviceCode.userCode}
            </div>
            <div className="btn-row">
              <button type="button" className="btn btn-accent" onClick={() => open(deviceCode.verificationUri)}>
                Open Twitch again
              </button>
              <button
                type="button"
                className="btn btn-ghost"
                onClick={() => setStep(bot ? "bot-channel" : walkthrough ? "guide" : "account")}
              >
                Back
              </button>
            </div>
            {refused ? (
              <div className="btn-row">
                <button type="button" className="btn btn-primary" disabled={busy} onClick={() => void startSignIn()}>
                  Try again
                </button>
              </div>
            ) : (
              <p className="hint">Waiting for you to authorize…</p>
            )}
            {reloadError !== "" ? retryLine(reloadError, () => void signedIn()) : null}
          </>
        );
      case "done": {
        const mismatch =
          bot && s.botLogin !== "" && s.channel !== "" && s.botLogin.toLowerCase() === s.channel.toLowerCase();
        return (
          <>
            <p className="lead">
              Connected as <strong>{s.botLogin || "Twitch user"}</strong>
              {s.channel !== "" ? (
                <>
                  {" "}· channel <strong>#{s.channel}</strong>
                </>
              ) : null}
              . You can import StreamElements later from Settings.
            </p>
            {mismatch ? (
              <p className="hint warn-line">
                Bot login matches your channel — you authorized as the streamer. Connect again while logged into Twitch as
                the bot.
              </p>
            ) : null}
            <div className="btn-row">
              {mismatch ? (
                <button type="button" className="btn btn-ghost" onClick={() => setStep("bot-create")}>
                  Connect as bot instead
                </button>
              ) : null}
              <button type="button" className="btn btn-primary" disabled={finishing} onClick={() => void finish()}>
                {finishing ? "Connecting…" : "Open Wavelark"}
              </button>
            </div>
          </>
        );
      }
    }
  }

  return (
    <div className="setup">
      <div className="setup-card">
        <div className="setup-head">
          <img src="/logo.svg" alt="" width={56} height={56} />
          <h1>Wavelark</h1>
        </div>
        {content}
        {settings && error !== "" ? <p className="error-line">{error}</p> : null}
      </div>
    </div>
  );
}
