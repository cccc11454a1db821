import { useEffect, useRef, useState } from "react";
import { api, dialogPresets, errorText, openFileDialog, saveFileDialog, showMessage } from "../../ipc";
import { CollapsePanel } from "../../ui/CollapsePanel";
import { Modal } from "../../ui/Modal";
import { NoteLine } from "../../ui/NoteLine";
import { useShown } from "../../ui/useLoad";
import { applyTheme } from "../../ui/theme";
import { isNameClash, replaceQuestion, resetWordMatches, restoreQuestion } from "./rules";

/** Starts the front end afresh after a reset (a seam for tests, which cannot reload). */
export const frontEnd = { reload: () => window.location.reload() };

type Busy = "" | "backup" | "restore";

export function BackupPanel() {
  // The outcome of a backup, a restore or a reset shows beside its buttons, not at the top of the page.
  const [message, setMessage] = useState("");
  const [error, setError] = useState("");
  const [resetError, setResetError] = useState("");
  const [busy, setBusy] = useState<Busy>("");
  const [step, setStep] = useState<0 | 1 | 2>(0);
  const [typed, setTyped] = useState("");
  const [resetting, setResetting] = useState(false);
  const alive = useShown();
  const confirmInput = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (step === 2) confirmInput.current?.focus();
  }, [step]);

  // One long task at a time: the buttons wait while the core writes or reads a backup.
  const run = async (kind: Busy, work: () => Promise<void>) => {
    if (busy) return;
    setBusy(kind);
    setMessage("");
    setError("");
    try {
      await work();
    } catch (err) {
      if (alive.current) setError(errorText(err));
    } finally {
      if (alive.current) setBusy("");
    }
  };

  const backup = () =>
    run("backup", async () => {
      const path = await saveFileDialog(dialogPresets.backupSave);
      if (!path) return;
      const outcome = await api.exportBackup(path);
      if (!alive.current) return;
      // A damaged database: the file holds what could be read, and the streamer learns what it lacks.
      if (outcome?.leftOut?.length)
        setError(
          `Backup saved without your ${outcome.leftOut.join(", ")}: that part of the database is damaged and ` +
            "could not be read.",
        );
      else setMessage("Backup saved.");
    });

  const restore = () =>
    run("restore", async () => {
      const path = await openFileDialog(dialogPresets.backupOpen);
      if (typeof path !== "string" || path === "") return;
      const preview = await api.previewBackup(path);
      if (!(await showMessage(restoreQuestion(preview), { question: true, title: "Restore backup" }))) return;
      const request = {
        path,
        includeCommands: true,
        includeTimers: true,
        includeGiveaways: true,
        includeAutomations: true,
        includeVariables: true,
        replace: false,
      };
      try {
        await api.restoreBackup(request);
      } catch (err) {
        const text = errorText(err);
        if (!isNameClash(text)) throw err;
        const replace = await showMessage(replaceQuestion(text), {
          question: true,
          kind: "warning",
          title: "Replace with the backup?",
        });
        if (!replace) throw err;
        await api.restoreBackup({ ...request, replace: true });
      }
      if (alive.current) setMessage("Backup restored.");
    });

  const openReset = () => {
    setTyped("");
    setStep(1);
  };
  const closeReset = () => setStep(0);

  const erase = async () => {
    setResetting(true);
    setResetError("");
    try {
      await api.resetApp();
      // The stored theme is gone with the settings: the wizard starts in the default dark theme.
      applyTheme("dark");
      frontEnd.reload();
    } catch (err) {
      if (!alive.current) return;
      setResetError(errorText(err));
      setResetting(false);
      closeReset();
    }
  };

  return (
    <>
      <CollapsePanel
        title="Backup & restore"
        blurb="Exports commands, timers, giveaways, automations, and variables (not login tokens)."
      >
        <div className="btn-row">
          <button type="button" className="btn btn-accent" disabled={busy !== ""} onClick={() => void backup()}>
            {busy === "backup" ? "Backing up…" : "Backup now"}
          </button>
          <button type="button" className="btn btn-ghost" disabled={busy !== ""} onClick={() => void restore()}>
            {busy === "restore" ? "Restoring…" : "Restore…"}
          </button>
        </div>
        <NoteLine text={message} />
        <NoteLine text={error} error />
      </CollapsePanel>
      <CollapsePanel
        title="Reset"
        blurb="Erase all Wavelark data on this computer and return to setup. This cannot be undone."
      >
        <div className="btn-row">
          <button type="button" className="btn btn-danger" onClick={openReset}>
            Reset Wavelark…
          </button>
        </div>
        <NoteLine text={resetError} error />
      </CollapsePanel>
      {step !== 0 ? (
        <Modal
          labelledBy="reset-title"
          onBackdrop={resetting ? undefined : closeReset}
          onEscape={resetting ? undefined : closeReset}
        >
          <>
            {step === 1 ? (
              <>
                <h2 id="reset-title">Reset Wavelark?</h2>
                <p className="muted">
                  This permanently deletes local bot data and logs you out of Twitch. Export a backup first if you want to
                  keep anything.
                </p>
                <ul className="muted">
                  <li>Commands, timers, giveaways, and winner history</li>
                  <li>Automations, variables, and media clips</li>
                  <li>App settings and Twitch connection</li>
                </ul>
                <div className="btn-row">
                  <button type="button" className="btn btn-ghost" onClick={closeReset}>
                    Cancel
                  </button>
                  <button
                    type="button"
                    className="btn btn-danger"
                    onClick={() => {
                      setTyped("");
                      setStep(2);
                    }}
                  >
                    Continue
                  </button>
                </div>
              </>
            ) : (
              <>
                <h2 id="reset-title">Confirm reset</h2>
                <p className="muted">
                  Type <strong>RESET</strong> to confirm. This cannot be undone.
                </p>
                <div className="field">
                  <label htmlFor="reset-confirm">Confirmation</label>
                  <input
                    id="reset-confirm"
                    ref={confirmInput}
                    className="input"
                    placeholder="RESET"
                    value={typed}
                    disabled={resetting}
                    onChange={(e) => setTyped(e.target.value)}
                    onKeyDown={(e) => {
                      if (e.key === "Enter" && !resetting && resetWordMatches(typed)) void erase();
                    }}
                    autoComplete="off"
                  />
                </div>
                <div className="btn-row">
                  <button type="button" className="btn btn-ghost" disabled={resetting} onClick={closeReset}>
                    Cancel
                  </button>
                  <button
                    type="button"
                    className="btn btn-danger"
                    disabled={resetting || !resetWordMatches(typed)}
                    onClick={() => void erase()}
                  >
                    {resetting ? "Resetting…" : "Erase everything"}
                  </button>
                </div>
              </>
            )}
          </>
        </Modal>
      ) : null}
    </>
  );
}
