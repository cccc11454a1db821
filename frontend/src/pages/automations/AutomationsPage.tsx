import { useState } from "react";
import { api } from "../../ipc";
import type { Automation, MediaClip, RuntimeStatus } from "../../ipc/types";
import { BoolSelectField, SelectField, TextArea, TextField } from "../../ui/fields";
import { ListPage, type ListPageSpec } from "../../ui/ListPage";
import { ObsSourceLine } from "../../ui/ObsSourceLine";
import { useEvent } from "../../ui/useEvent";
import { asList } from "../../ui/useLoad";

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
  clips: MediaClip[];
  status: RuntimeStatus | null;
}

function automationsSpec(status: RuntimeStatus | null, setStatus: (s: RuntimeStatus) => void): ListPageSpec<Automation, Loaded> {
  return {
    title: "Automations",
    description: "When something happens → chat, toggle a timer/command, or play media in OBS.",
    newLabel: "New automation",
    noun: "automation",
    emptyText: "No automations yet.",
    between: <ObsSourceLine />,
    load: async () => {
      const [records, clips, s] = await Promise.all([
        api.listAutomations(),
        api.listMedia().catch(() => [] as MediaClip[]),
        api.getStatus().catch(() => null),
      ]);
      return { records, extra: { clips: asList(clips), status: s } };
    },
    // A status that could not be read keeps the one shown.
    onLoaded: ({ extra }) => {
      if (extra.status) setStatus(extra.status);
    },
    initialExtra: { clips: [], status: null },
    aboveList: (list) =>
      waitsForAds(list) ? (
        <div className="panel page-section">
          <strong>Ad break listener</strong>
          <p className="hint ads-hint">{adsHint(status)}</p>
        </div>
      ) : null,
    columns: [
      {
        header: "Name",
        cell: (a) => (
          <>
            <strong>{a.name}</strong> <span className={a.enabled ? "badge on" : "badge off"}>{a.enabled ? "On" : "Off"}</span>
          </>
        ),
      },
      { header: "When", className: "col-short", cell: (a) => a.triggerType },
      { header: "Then", cell: (a, { clips }) => actionSummary(a, clips) },
    ],
    rowActions: (a, _loaded, tools) => (
      <button
        type="button"
        className="btn btn-ghost"
        disabled={!a.enabled}
        title={a.enabled ? "Run this automation’s action now" : "Enable the automation to test it"}
        onClick={() => void tools.act(() => api.testAutomation(a.id), false)}
      >
        Test
      </button>
    ),
    defaults: newAutomation,
    save: (a) => api.upsertAutomation(a),
    remove: (id) => api.deleteAutomation(id),
    openFromQuery: true,
    fields: (d, set, { clips }) => <AutomationFields draft={d} set={set} clips={clips} />,
  };
}

export function AutomationsPage() {
  const [status, setStatus] = useState<RuntimeStatus | null>(null);
  useEvent("status-changed", () => {
    api.getStatus().then(
      (s) => setStatus(s),
      () => {},
    );
  });
  return <ListPage spec={automationsSpec(status, setStatus)} />;
}

function AutomationFields({
  draft: d,
  set,
  clips,
}: {
  draft: Automation;
  set: (patch: Partial<Automation>) => void;
  clips: readonly MediaClip[];
}) {
  return (
    <>
      <TextField label="Name" value={d.name} onChange={(name) => set({ name })} />
      <SelectField label="When" value={d.triggerType} options={TRIGGERS} onChange={(triggerType) => set({ triggerType })} />
      <SelectField
        label="Then"
        value={d.actionType}
        options={ACTIONS}
        onChange={(actionType) =>
          set({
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
          onChange={(actionPayload) => set({ actionPayload })}
          hint={clips.length === 0 ? "Add clips under Media first, then pick one here." : undefined}
        />
      ) : (
        <TextArea label={payloadLabel(d.actionType)} value={d.actionPayload} onChange={(actionPayload) => set({ actionPayload })} />
      )}
      <BoolSelectField
        label="Enabled"
        value={d.enabled}
        choices={[
          [true, "On"],
          [false, "Off"],
        ]}
        onChange={(enabled) => set({ enabled })}
      />
    </>
  );
}
