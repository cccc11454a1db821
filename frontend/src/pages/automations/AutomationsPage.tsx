import { useState } from "react";
import { api } from "../../ipc";
import type { Automation, MediaClip, RuntimeStatus } from "../../ipc/types";
import { ErrorLine } from "../../shell/ErrorLine";
import { SelectField, TextArea, TextField } from "../../shell/fields";
import { ObsSourceLine } from "../../shell/ObsSourceLine";
import { useOpenRecordFromQuery } from "../../shell/openRecordFromQuery";
import { RecordEditor, useEditor } from "../../shell/RecordEditor";
import { useEvent } from "../../shell/useEvent";
import { asList, useLoad } from "../../shell/useLoad";

export const DEFAULT_CHAT = "Thanks for the sub, ${user}!";

export const TRIGGERS = [
  ["subscribe", "Subscribe / resub"],
  ["raid", "Raid"],
  ["cheer", "Cheer / bits"],
  ["ad_start", "Ad break starts"],
  ["ad_end", "Ad break ends"],
  ["stream_online", "Stream goes live"],
  ["stream_offline", "Stream goes offline"],
] as const;

export const ACTIONS = [
  ["chat", "Send chat message"],
  ["play_media", "Play media (OBS)"],
  ["enable_command", "Enable command (by name)"],
  ["disable_command", "Disable command (by name)"],
  ["enable_timer", "Enable timer (by name)"],
  ["disable_timer", "Disable timer (by name)"],
] as const;

export function newAutomation(): Automation {
  return {
    id: "",
    name: "",
    triggerType: "subscribe",
    actionType: "chat",
    actionPayload: DEFAULT_CHAT,
    enabled: true,
    cooldownSecs: 0,
  };
}

/** The payload after the action changes from `from` to `to`. */
export function payloadAfterActionChange(
  from: string,
  to: string,
  payload: string,
  clips: readonly MediaClip[],
): string {
  if (to === "play_media") return clips[0]?.id ?? "";
  if (from === "play_media" && to === "chat") return DEFAULT_CHAT;
  if (from === "play_media") return "";
  return payload;
}

export function actionSummary(a: Automation, clips: readonly MediaClip[]): string {
  if (a.actionType === "play_media") {
    const clip = clips.find((c) => c.id === a.actionPayload || c.name === a.actionPayload);
    return `play media: ${clip ? clip.name : a.actionPayload}`;
  }
  return `${a.actionType}: ${a.actionPayload}`;
}

export function adsHint(status: RuntimeStatus | null): string {
  let first: string;
  if (status?.adsListening) first = "Armed — listening for midrolls (Run Ad / Ads Manager). Activity logs start and end.";
  else if (status?.adsError) first = status.adsError;
  else if (status?.connected) first = "Not armed yet — check Activity for auth errors, or reconnect the bot.";
  else first = "Connect the bot to arm ad triggers.";
  return `${first} Only midrolls fire — not viewer prerolls.`;
}

export function waitsForAds(list: readonly Automation[]): boolean {
  return list.some((a) => a.enabled && (a.triggerType === "ad_start" || a.triggerType === "ad_end"));
}

function payloadLabel(action: string): string {
  if (action === "chat") return "Message — use ${user}";
  if (action === "play_media") return "Media clip";
  return "Command or timer name";
}

interface Loaded {
  list: Automation[];
  clips: MediaClip[];
  status: RuntimeStatus | null;
}

export function AutomationsPage() {
  const [list, setList] = useState<Automation[]>([]);
  const [clips, setClips] = useState<MediaClip[]>([]);
  const [status, setStatus] = useState<RuntimeStatus | null>(null);
  const editor = useEditor<Automation>();
  const page = useLoad(
    async (): Promise<Loaded> => {
      const [l, c, s] = await Promise.all([
        api.listAutomations(),
        api.listMedia().catch(() => [] as MediaClip[]),
        api.getStatus().catch(() => null),
      ]);
      return { list: l, clips: c, status: s };
    },
    (v) => {
      setList(asList(v.list));
      setClips(asList(v.clips));
      if (v.status) setStatus(v.status);
    },
  );

  useEvent("status-changed", () => {
    api.getStatus().then(
      (s) => setStatus(s),
      () => {},
    );
  });
  useOpenRecordFromQuery(list, editor.open);

  const act = async (action: () => Promise<unknown>, reload: boolean) => {
    try {
      await action();
    } catch (err) {
      page.report(err);
      return;
    }
    page.clearError();
    if (reload) await page.reload();
  };

  const d = editor.draft;
  return (
    <>
      <div className="page-head">
        <div>
          <h1>Automations</h1>
          <p className="subtitle">When something happens → chat, toggle a timer/command, or play media in OBS.</p>
        </div>
        <button type="button" className="btn btn-primary" onClick={() => editor.open(newAutomation())}>
          New automation
        </button>
      </div>
      <ObsSourceLine />
      <ErrorLine text={page.error} onRetry={page.loadFailed ? () => void page.reload() : undefined} />

      {waitsForAds(list) ? (
        <div className="panel page-section">
          <strong>Ad break listener</strong>
          <p className="hint ads-hint">{adsHint(status)}</p>
        </div>
      ) : null}

      <div className="panel">
        {list.length === 0 ? (
          <div className="empty">No automations yet.</div>
        ) : (
          <div className="table-scroll">
            <table className="table">
              <thead>
                <tr>
                  <th>Name</th>
                  <th className="col-short">When</th>
                  <th>Then</th>
                  <th className="col-actions" />
                </tr>
              </thead>
              <tbody>
                {list.map((a) => (
                  <tr key={a.id}>
                    <td>
                      <strong>{a.name}</strong>{" "}
                      <span className={a.enabled ? "badge on" : "badge off"}>{a.enabled ? "On" : "Off"}</span>
                    </td>
                    <td className="col-short">{a.triggerType}</td>
                    <td>{actionSummary(a, clips)}</td>
                    <td className="col-actions">
                      <div className="btn-row">
                        <button
                          type="button"
                          className="btn btn-ghost"
                          disabled={!a.enabled}
                          title={a.enabled ? "Run this automation’s action now" : "Enable the automation to test it"}
                          onClick={() => void act(() => api.testAutomation(a.id), false)}
                        >
                          Test
                        </button>
                        <button type="button" className="btn btn-ghost" onClick={() => editor.open(a)}>
                          Edit
                        </button>
                        <button
                          type="button"
                          className="btn btn-danger"
                          onClick={() => void act(() => api.deleteAutomation(a.id), true)}
                        >
                          Delete
                        </button>
                      </div>
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
        )}
      </div>

      {d ? (
        <RecordEditor
          title={d.id ? "Edit automation" : "New automation"}
          error={editor.error}
          onCancel={editor.close}
          onSave={() => void editor.save((a) => api.upsertAutomation(a), () => void page.reload())}
        >
          <TextField label="Name" value={d.name} onChange={(name) => editor.set({ name })} />
          <SelectField label="When" value={d.triggerType} options={TRIGGERS} onChange={(triggerType) => editor.set({ triggerType })} />
          <SelectField
            label="Then"
            value={d.actionType}
            options={ACTIONS}
            onChange={(actionType) =>
              editor.set({
                actionType,
                actionPayload: payloadAfterActionChange(d.actionType, actionType, d.actionPayload, clips),
              })
            }
          />
          {d.actionType === "play_media" ? (
            <SelectField
              label="Media clip"
              value={d.actionPayload}
              // A payload naming a clip by its name, or a deleted clip, shows no choice and stays until a pick.
              unknownShows=""
              options={[["", "Select a clip…"], ...clips.map((c) => [c.id, `${c.name} (${c.mediaType})`] as const)]}
              onChange={(actionPayload) => editor.set({ actionPayload })}
              hint={clips.length === 0 ? "Add clips under Media first, then pick one here." : undefined}
            />
          ) : (
            <TextArea
              label={payloadLabel(d.actionType)}
              value={d.actionPayload}
              onChange={(actionPayload) => editor.set({ actionPayload })}
            />
          )}
          <SelectField
            label="Enabled"
            value={d.enabled ? "1" : "0"}
            options={[
              ["1", "On"],
              ["0", "Off"],
            ]}
            onChange={(v) => editor.set({ enabled: v === "1" })}
          />
        </RecordEditor>
      ) : null}
    </>
  );
}
