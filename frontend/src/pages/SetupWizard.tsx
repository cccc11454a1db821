import { useRef, useState } from "react";
import { api, errorText, openExternal } from "../ipc";
import type { AppSettings, DeviceCodeResponse } from "../ipc/types";
import { SIGN_IN_SCOPES } from "../ui/constants";
import { ErrorLine } from "../ui/ErrorLine";
import { QuitButton } from "../ui/QuitButton";
import { useEvent } from "../ui/useEvent";
import { useLoad, useShown } from "../ui/useLoad";
import {
  AccountStep,
  AuthorizeStep,
  BotChannelStep,
  BotCreateStep,
  BotModStep,
  ClientIdGuide,
  DoneStep,
  PasteStep,
  WelcomeStep,
  type StepProps,
} from "./setup/steps";
import { LAST_GUIDE_PAGE, nextPlace, START, type Place, type WizardEvent } from "./setup/wizardFlow";

export { BotSetupProgress, ClientIdGuide } from "./setup/steps";

interface SetupWizardProps {
  onDone: () => void;
}

export function SetupWizard({ onDone }: SetupWizardProps) {
  const [place, setPlace] = useState<Place>(START);
  const [settings, setSettingsState] = useState<AppSettings | null>(null);
  const [reloadError, setReloadError] = useState("");
  const [deviceCode, setDeviceCode] = useState<DeviceCodeResponse | null>(null);
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const [botLoginHint, setBotLoginHint] = useState("");
  const [refused, setRefused] = useState(false);
  const [finishing, setFinishing] = useState(false);
  // Saves run one after another from event handlers; the ref is the copy each of them merges into.
  const copy = useRef<AppSettings | null>(null);
  const placeRef = useRef(place);
  placeRef.current = place;
  const shown = useShown();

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

  const go = (event: WizardEvent) => {
    // Back from a code still waited for cancels that sign-in: Twitch's later authorization must not sign in.
    if (event === "back" && placeRef.current.step === "authorize" && deviceCode) api.cancelDeviceLogin().catch(() => {});
    const move = nextPlace(placeRef.current, event, copy.current?.accountMode === "bot");
    placeRef.current = move.place;
    setPlace(move.place);
    if (move.signIn) void startSignIn();
  };

  const load = useLoad(
    () => api.getSettings(),
    (loaded) => {
      setCopy(loaded);
      if (loaded.clientId) go("paste");
    },
  );

  const signedIn = async () => {
    setReloadError("");
    try {
      const loaded = await api.getSettings();
      if (!shown.current) return;
      setCopy(loaded);
      setDeviceCode(null);
      // What went wrong on the way (a browser that did not open, an earlier refused code) is over now.
      setError("");
      go("signed-in");
    } catch (err) {
      // Twitch accepted the sign-in, but without the stored account the wizard cannot move on.
      if (shown.current) setReloadError(errorText(err));
    }
  };

  useEvent("auth-success", () => void signedIn());
  useEvent("auth-error", (payload) => {
    setError(errorText(payload));
    setRefused(true);
  });

  async function startSignIn() {
    setBusy(true);
    setError("");
    try {
      const code = await api.startDeviceLogin([...SIGN_IN_SCOPES]);
      if (!shown.current) return;
      setRefused(false);
      setDeviceCode(code);
      go("code");
      await openExternal(code.verificationUri);
    } catch (err) {
      if (shown.current) setError(errorText(err));
    } finally {
      if (shown.current) setBusy(false);
    }
  }

  const finish = async () => {
    setFinishing(true);
    try {
      await api.completeSetup();
    } catch (err) {
      if (shown.current) {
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

  const renderStep = (s: AppSettings) => {
    const props: StepProps = {
      s,
      bot: s.accountMode === "bot",
      walkthrough: place.road === "walkthrough",
      busy,
      botLoginHint,
      edit,
      save,
      go,
    };
    switch (place.step) {
      case "welcome":
        return <WelcomeStep {...props} />;
      case "paste":
        return <PasteStep {...props} />;
      case "account":
        return <AccountStep {...props} />;
      case "guide":
        return (
          <ClientIdGuide
            step={place.guidePage}
            clientId={s.clientId}
            onClientId={(value) => edit({ clientId: value.trim() })}
            accountMode={props.bot ? "bot" : "streamer"}
            botLoginHint={botLoginHint}
            onBack={() => go("back")}
            onNext={async () => {
              if (place.guidePage === LAST_GUIDE_PAGE) {
                if (s.clientId === "") {
                  setError("Paste your Client ID to continue.");
                  return;
                }
                setError("");
                if (!(await save({ clientId: s.clientId }))) return;
              } else {
                setError("");
              }
              go("next");
            }}
          />
        );
      case "bot-create":
        return <BotCreateStep {...props} onBotLoginHint={setBotLoginHint} />;
      case "bot-mod":
        return <BotModStep {...props} />;
      case "bot-channel":
        return <BotChannelStep {...props} />;
      case "authorize":
        return (
          <AuthorizeStep
            {...props}
            deviceCode={deviceCode}
            refused={refused}
            onTryAgain={() => void startSignIn()}
            reloadError={reloadError}
            onRetry={() => void signedIn()}
          />
        );
      case "done":
        return <DoneStep {...props} finishing={finishing} onFinish={() => void finish()} />;
    }
  };

  return (
    <div className="setup">
      <div className="setup-card">
        <div className="setup-head">
          <img src="/logo.svg" alt="" width={56} height={56} />
          <h1>Wavelark</h1>
        </div>
        {settings ? renderStep(settings) : <ErrorLine text={load.error} onRetry={() => void load.reload()} />}
        {settings && error !== "" ? <p className="error-line">{error}</p> : null}
      </div>
      <QuitButton className="setup-quit" />
    </div>
  );
}
