import { useCallback, useEffect, useRef, useState } from "react";
import { BrowserRouter, Navigate, Route, Routes } from "react-router";
import { api } from "./ipc";
import type { RuntimeStatus, UpdateCheck } from "./ipc/types";
import { PAGES } from "./pageTable";
import { SetupWizard } from "./pages/SetupWizard";
import { AppLayout } from "./ui/AppLayout";
import { useQuitShortcut } from "./ui/QuitButton";
import { applyTheme } from "./ui/theme";
import { UpdateModal } from "./ui/UpdateModal";
import { useEvent } from "./ui/useEvent";

const THEME_WAIT_MS = 300;

function LoadingCard() {
  return (
    <div className="setup">
      <div className="setup-card">
        <h1>Wavelark</h1>
        <p className="lead">Loading…</p>
      </div>
    </div>
  );
}


interface MainScreenProps {
  status: RuntimeStatus | null;
  refreshStatus: () => void;
}

// Exists only once setup is done: listens for status changes and checks once for an update.
function MainScreen({ status, refreshStatus }: MainScreenProps) {
  const [update, setUpdate] = useState<UpdateCheck | null>(null);
  const checked = useRef(false);
  const mounted = useRef(false);

  useEvent("status-changed", () => refreshStatus());

  useEffect(() => {
    mounted.current = true;
    if (!checked.current) {
      checked.current = true;
      api.checkForUpdate().then(
        (answer) => {
          if (!mounted.current || !answer || answer.updateAvailable !== true || answer.dismissed === true) return;
          setUpdate(answer);
        },
        () => {},
      );
    }
    return () => {
      mounted.current = false;
    };
  }, []);

  const dismiss = async () => {
    if (update) {
      try {
        await api.dismissUpdate(update.latestVersion);
      } catch {
        // The notice closes anyway; it may come back at the next start.
      }
    }
    setUpdate(null);
  };

  return (
    <BrowserRouter>
      <AppLayout status={status} nav={PAGES}>
        <Routes>
          {PAGES.map((page) => (
            <Route key={page.path} path={page.path} element={page.render({ status, refreshStatus })} />
          ))}
          <Route path="/import" element={<Navigate to="/settings" replace />} />
          <Route path="*" element={<Navigate to="/" replace />} />
        </Routes>
      </AppLayout>
      {update ? <UpdateModal update={update} onDismiss={() => void dismiss()} /> : null}
    </BrowserRouter>
  );
}

export function App() {
  useQuitShortcut();
  const [loaded, setLoaded] = useState(false);
  const [setupDone, setSetupDone] = useState(false);
  const [status, setStatus] = useState<RuntimeStatus | null>(null);

  const refreshStatus = useCallback(() => {
    api.getStatus().then(
      (next) => setStatus(next),
      () => {},
    );
  }, []);

  useEffect(() => {
    let live = true;
    const statusAnswer = api.getStatus();
    const settingsAnswer = api.getSettings().catch(() => null);
    // The theme is applied whenever the settings arrive; the first paint waits for them only briefly, so
    // nothing slow behind them (a busy database, an old core that asked the keychain) keeps the window blank.
    void settingsAnswer.then((settings) => {
      if (live && settings && typeof settings.theme === "string" && settings.theme !== "") applyTheme(settings.theme);
    });
    const brief = new Promise<null>((resolve) => setTimeout(() => resolve(null), THEME_WAIT_MS));
    (async () => {
      try {
        const first = await statusAnswer;
        await Promise.race([settingsAnswer, brief]);
        if (!live) return;
        setStatus(first);
        setSetupDone(first?.setupComplete === true);
      } catch {
        if (!live) return;
        setSetupDone(false);
      }
      setLoaded(true);
    })();
    return () => {
      live = false;
    };
  }, []);

  if (!loaded) return <LoadingCard />;
  if (!setupDone) {
    return (
      <SetupWizard
        onDone={() => {
          setSetupDone(true);
          refreshStatus();
        }}
      />
    );
  }
  return <MainScreen status={status} refreshStatus={refreshStatus} />;
}
