import { useState } from "react";
import { api, dialogPresets, errorText, openExternal, openFileDialog } from "../../ipc";
import type { CollisionPolicy, SeImportPreview } from "../../ipc/types";
import { CollapsePanel } from "../../ui/CollapsePanel";
import { allIds, importSummary, toggleId } from "./rules";
import { useShown } from "../../ui/useLoad";

/** The outside site that turns a StreamElements bot configuration into a ZIP. */
export const EXPORT_SITE = { name: "streamimport.com", url: "https://streamimport.com/" };
export const SE_CHANNELS_PAGE = "https://streamelements.com/dashboard/account/channels";

type ListKey = "commands" | "timers" | "variables" | "automations";
type Selection = Record<ListKey, string[]>;
const NONE: Selection = { commands: [], timers: [], variables: [], automations: [] };

function listsOf(p: Partial<SeImportPreview> | null | undefined): SeImportPreview {
  const list = <T,>(v: T[] | null | undefined): T[] => (Array.isArray(v) ? v : []);
  return {
    commands: list(p?.commands),
    timers: list(p?.timers),
    variables: list(p?.variables),
    automations: list(p?.automations),
  };
}

interface Row {
  id: string;
  first: React.ReactNode;
  second: string;
}

export function StreamElementsImportPanel() {
  const [path, setPath] = useState("");
  const [preview, setPreview] = useState<SeImportPreview | null>(null);
  const [selection, setSelection] = useState<Selection>(NONE);
  const [collision, setCollision] = useState<CollisionPolicy>("skip");
  const [busy, setBusy] = useState<"" | "read" | "import">("");
  const [error, setError] = useState("");
  const [message, setMessage] = useState("");
  const alive = useShown();

  const openSite = (url: string) => openExternal(url).catch((err) => setError(errorText(err)));

  const choose = async () => {
    if (busy) return;
    setError("");
    setMessage("");
    let chosen: string | string[] | null;
    try {
      chosen = await openFileDialog(dialogPresets.streamElementsOpen);
    } catch (err) {
      setError(errorText(err));
      return;
    }
    if (typeof chosen !== "string" || chosen === "" || !alive.current) return;
    setPath(chosen);
    setBusy("read");
    try {
      const p = listsOf(await api.parseSeZip(chosen));
      if (!alive.current) return;
      setPreview(p);
      setSelection({
        commands: allIds(p.commands),
        timers: allIds(p.timers),
        variables: allIds(p.variables),
        automations: allIds(p.automations),
      });
    } catch (err) {
      if (!alive.current) return;
      setError(errorText(err));
      setPreview(null);
    } finally {
      if (alive.current) setBusy("");
    }
  };

  const runImport = async () => {
    if (busy) return;
    setBusy("import");
    try {
      const r = await api.importSe(
        path,
        selection.commands,
        selection.timers,
        selection.variables,
        selection.automations,
        collision,
      );
      if (alive.current) setMessage(importSummary(r));
    } catch (err) {
      if (alive.current) setError(errorText(err));
    } finally {
      if (alive.current) setBusy("");
    }
  };

  const section = (key: ListKey, title: string, rows: Row[], empty: string) => (
    <div key={key}>
      <h4 className="list-title">
        {title} ({rows.length})
      </h4>
      {rows.length === 0 ? (
        <p className="hint">{empty}</p>
      ) : (
        <div className="check-list" role="group" aria-label={title}>
          {rows.map((row, i) => (
            <label className="check-item" key={`${row.id}-${i}`}>
              <input
                type="checkbox"
                checked={selection[key].includes(row.id)}
                onChange={() => setSelection((s) => ({ ...s, [key]: toggleId(s[key], row.id) }))}
              />
              <span>
                <span className="check-first">{row.first}</span>
                <span className="check-second">{row.second}</span>
              </span>
            </label>
          ))}
        </div>
      )}
    </div>
  );

  const siteLink = (
    <button type="button" className="linkish" onClick={() => void openSite(EXPORT_SITE.url)}>
      {EXPORT_SITE.name}
    </button>
  );

  return (
    <CollapsePanel
      title="StreamElements Import"
      blurb="Import commands, timers, variables, and chat-alert automations from a StreamElements export: the ZIP with custom-commands.json, timers.json and variables.json."
    >
      <div className="btn-row spaced">
        <button type="button" className="btn btn-ghost" onClick={() => void openSite(EXPORT_SITE.url)}>
          Open {EXPORT_SITE.name}
        </button>
        <button type="button" className="btn btn-primary" disabled={busy !== ""} onClick={() => void choose()}>
          {busy === "read" ? "Reading ZIP…" : "Choose ZIP"}
        </button>
      </div>
      {error ? <p className="error-line" role="alert">{error}</p> : null}
      {message ? <p className="ok-line">{message}</p> : null}
      {!preview ? (
        <>
          <p className="hint spaced">
            StreamElements doesn’t offer a built-in download for bot config. Use {siteLink} to create a ZIP, then import it
            here.
          </p>
          <ol className="guide-list">
            <li>Open {siteLink}.</li>
            <li>
              Connect your StreamElements account, or paste your JWT from{" "}
              <button type="button" className="linkish" onClick={() => void openSite(SE_CHANNELS_PAGE)}>
                Account → Channels
              </button>{" "}
              (Show secrets).
            </li>
            <li>
              Select <strong>Commands</strong>, <strong>Timers</strong>, and <strong>Variables</strong> (or{" "}
              <strong>Bot Config</strong> / <strong>All</strong>).
            </li>
            <li>
              Click <strong>Export</strong>, download the ZIP, then <strong>Choose ZIP</strong> here.
            </li>
          </ol>
          <p className="hint">
            Chat-alert automations (sub/raid/cheer/live) import when the ZIP includes module/alert JSON. {EXPORT_SITE.name}{" "}
            always includes variables when you select them; overlays and loyalty are ignored.
          </p>
        </>
      ) : (
        <>
          <div className="btn-row spaced">
            {(
              [
                ["commands", "All commands"],
                ["timers", "All timers"],
                ["variables", "All variables"],
                ["automations", "All automations"],
              ] as const
            ).map(([key, label]) => (
              <button
                key={key}
                type="button"
                className="btn btn-ghost"
                onClick={() => setSelection((s) => ({ ...s, [key]: allIds(preview[key]) }))}
              >
                {label}
              </button>
            ))}
            <button type="button" className="btn btn-ghost" onClick={() => setSelection(NONE)}>
              None
            </button>
          </div>
          <div className="field">
            <label htmlFor="se-collision">If a command or variable name already exists</label>
            <select
              id="se-collision"
              className="input"
              value={collision}
              onChange={(e) => setCollision(e.target.value === "overwrite" ? "overwrite" : "skip")}
            >
              <option value="skip">Skip</option>
              <option value="overwrite">Overwrite</option>
            </select>
          </div>
          <div className="btn-row spaced-lg">
            <button type="button" className="btn btn-accent" disabled={busy !== ""} onClick={() => void runImport()}>
              {busy === "import" ? "Importing…" : "Import selected"}
            </button>
          </div>
          <div className="grid-2">
            {section(
              "commands",
              "Commands",
              preview.commands.map((c) => ({ id: c.id, first: <strong>!{c.name}</strong>, second: c.response })),
              "None in this ZIP.",
            )}
            {section(
              "timers",
              "Timers",
              preview.timers.map((t) => ({
                id: t.id,
                first: (
                  <>
                    <strong>{t.name}</strong> · every {t.interval}m
                  </>
                ),
                second: t.message,
              })),
              "None in this ZIP.",
            )}
            {section(
              "variables",
              "Variables",
              preview.variables.map((v) => ({ id: v.id, first: <strong>{"${" + v.name + "}"}</strong>, second: v.value })),
              "None in this ZIP.",
            )}
            {section(
              "automations",
              "Automations",
              preview.automations.map((a) => ({
                id: a.id,
                first: (
                  <>
                    <strong>{a.name}</strong> · {a.triggerType}
                  </>
                ),
                second: a.actionPayload,
              })),
              `No chat-alert modules found in this ZIP. ${EXPORT_SITE.name} does not include Chat Alerts yet — add those under Automations manually if needed.`,
            )}
          </div>
        </>
      )}
    </CollapsePanel>
  );
}
