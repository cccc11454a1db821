import type { ReactNode } from "react";
import { openExternal } from "../../ipc";
import type { AppSettings, DeviceCodeResponse } from "../../ipc/types";
import { OAUTH_REDIRECT_URL, TWITCH_LINKS } from "../../ui/constants";
import { ErrorLine } from "../../ui/ErrorLine";
import { LAST_GUIDE_PAGE, type WizardEvent } from "./wizardFlow";

// The set-up wizard's steps, one component each. Where a step leads is wizardFlow's table; a step only
// saves what it edits and then tells the wizard its event.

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


/** What every step gets from the wizard. */
export interface StepProps {
  s: AppSettings;
  bot: boolean;
  walkthrough: boolean;
  busy: boolean;
  botLoginHint: string;
  edit: (change: Partial<AppSettings>) => void;
  save: (change: Partial<AppSettings>) => Promise<boolean>;
  go: (event: WizardEvent) => void;
}

export function WelcomeStep({ go }: StepProps) {
  return (
    <>
      <p className="lead">
        Let’s get Wavelark talking to Twitch. We’ll help you create a free <strong>Client ID</strong> and connect your
        account — about two minutes, one time only.
      </p>
      <div className="choice-grid">
        <button type="button" className="choice" onClick={() => go("walkthrough")}>
          <span className="choice-title">Walk me through getting started</span>
          <span className="choice-desc">Choose bot or your own account, then we’ll guide you step by step.</span>
        </button>
        <button type="button" className="choice" onClick={() => go("paste")}>
          <span className="choice-title">I have a Client ID</span>
          <span className="choice-desc">Paste it and continue.</span>
        </button>
      </div>
    </>
  );
}

export function PasteStep({ s, edit, save, go }: StepProps) {
  const next = async () => {
    if (await save({ clientId: s.clientId })) go("next");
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
            if (e.key === "Enter" && s.clientId !== "") void next();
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
        <button type="button" className="btn btn-ghost" onClick={() => go("back")}>
          Back
        </button>
        <button type="button" className="btn btn-ghost" onClick={() => go("walkthrough")}>
          Need help instead?
        </button>
        <button
          type="button"
          className="btn btn-primary"
          disabled={s.clientId === ""}
          onClick={() => void next()}
        >
          Continue
        </button>
      </div>
    </>
  );
}

export function AccountStep({ s, bot, walkthrough, busy, save, go }: StepProps) {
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
        <button type="button" className="btn btn-ghost" onClick={() => go("back")}>
          Back
        </button>
        <button
          type="button"
          className="btn btn-primary"
          disabled={busy || s.accountMode === ""}
          onClick={async () => {
            if (await save({ accountMode: s.accountMode })) go("next");
          }}
        >
          {primary}
        </button>
      </div>
    </>
  );
}

export function BotCreateStep({ walkthrough, botLoginHint, go, onBotLoginHint }: StepProps & { onBotLoginHint: (v: string) => void }) {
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
          onChange={(e) => onBotLoginHint(e.target.value.trim())}
        />
      </div>
      <div className="btn-row">
        <button type="button" className="btn btn-accent" onClick={() => open(TWITCH_LINKS.signup)}>
          Open Twitch signup
        </button>
      </div>
      <div className="btn-row">
        <button type="button" className="btn btn-ghost" onClick={() => go("back")}>
          Back
        </button>
        <button type="button" className="btn btn-primary" onClick={() => go("next")}>
          I have a bot account
        </button>
      </div>
    </>
  );
}

export function BotModStep({ walkthrough, botLoginHint, go }: StepProps) {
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
        <button type="button" className="btn btn-ghost" onClick={() => go("back")}>
          Back
        </button>
        <button type="button" className="btn btn-primary" onClick={() => go("next")}>
          Next
        </button>
      </div>
    </>
  );
}

export function BotChannelStep({ s, walkthrough, busy, botLoginHint, edit, save, go }: StepProps) {
  const channel = s.channel;
  const connect = async () => {
    if (await save({ accountMode: "bot", channel: channel.trim() })) go("next");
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
            if (e.key === "Enter" && !busy && channel.trim() !== "") void connect();
          }}
        />
      </div>
      <p className="hint">
        Next you’ll authorize while logged into Twitch as <strong>{botLoginHint || "the bot"}</strong>
        {channel !== "" ? ` — not as ${channel}` : " — not as your streamer"}.
      </p>
      <div className="btn-row">
        <button type="button" className="btn btn-ghost" onClick={() => go("back")}>
          Back
        </button>
        <button
          type="button"
          className="btn btn-primary"
          disabled={busy || channel.trim() === ""}
          onClick={() => void connect()}
        >
          Connect as bot
        </button>
      </div>
    </>
  );
}

export function AuthorizeStep({
  s,
  bot,
  busy,
  botLoginHint,
  go,
  deviceCode,
  refused,
  onTryAgain,
  reloadError,
  onRetry,
}: StepProps & {
  deviceCode: DeviceCodeResponse | null;
  /** Twitch refused the sign-in: the code is spent and nothing is waited for any more. */
  refused: boolean;
  onTryAgain: () => void;
  reloadError: string;
  onRetry: () => void;
}) {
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
        <button type="button" className="btn btn-ghost" onClick={() => go("back")}>
          Back
        </button>
      </div>
      {refused ? (
        <div className="btn-row">
          <button type="button" className="btn btn-primary" disabled={busy} onClick={onTryAgain}>
            Try again
          </button>
        </div>
      ) : (
        <p className="hint">Waiting for you to authorize…</p>
      )}
      <ErrorLine text={reloadError} onRetry={onRetry} />
    </>
  );
}

export function DoneStep({ s, bot, go, finishing, onFinish }: StepProps & { finishing: boolean; onFinish: () => void }) {
  const mismatch = bot && s.botLogin !== "" && s.channel !== "" && s.botLogin.toLowerCase() === s.channel.toLowerCase();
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
          Bot login matches your channel — you authorized as the streamer. Connect again while logged into Twitch as the
          bot.
        </p>
      ) : null}
      <div className="btn-row">
        {mismatch ? (
          <button type="button" className="btn btn-ghost" onClick={() => go("bot-instead")}>
            Connect as bot instead
          </button>
        ) : null}
        <button type="button" className="btn btn-primary" disabled={finishing} onClick={onFinish}>
          {finishing ? "Connecting…" : "Open Wavelark"}
        </button>
      </div>
    </>
  );
}
