import { api } from "../../ipc";
import type { ChatCommand, MediaClip } from "../../ipc/types";
import { NumberField, SelectField, TextArea, TextField, ToggleField } from "../../ui/fields";
import { ListPage, type ListPageSpec } from "../../ui/ListPage";
import { orFloor } from "../../ui/numberRules";
import { ObsSourceLine } from "../../ui/ObsSourceLine";
import { asList } from "../../ui/useLoad";

export const PERMISSIONS = [
  ["everyone", "Everyone"],
  ["sub", "Subscriber+"],
  ["vip", "VIP+"],
  ["mod", "Mod+"],
  ["broadcaster", "Broadcaster"],
] as const;

export function newCommand(): ChatCommand {
  return {
    id: "",
    name: "",
    aliases: "",
    response: "",
    enabled: true,
    permission: "everyone",
    globalCooldown: 5,
    userCooldown: 15,
    mediaId: null,
  };
}

export function copyCommand(c: ChatCommand): ChatCommand {
  return { ...c, id: "", enabled: true, name: c.name.trim() !== "" ? `${c.name}_copy` : "" };
}

/** The clip a command plays, as its row shows it. */
export function mediaCell(mediaId: string | null, clips: readonly MediaClip[]): string {
  if (mediaId === null || mediaId === "") return "—";
  return clips.find((c) => c.id === mediaId)?.name ?? mediaId;
}

type Clips = MediaClip[];

const cooldown = orFloor(0);

const spec: ListPageSpec<ChatCommand, Clips> = {
  title: "Commands",
  description: "Chat triggers like !discord — reply in chat and/or play media in OBS.",
  newLabel: "New command",
  noun: "command",
  emptyText: "No commands yet. Add one or import from StreamElements in Settings.",
  between: <ObsSourceLine />,
  load: async () => {
    const [records, extra] = await Promise.all([api.listCommands(), api.listMedia().catch(() => [] as Clips)]);
    return { records, extra: asList(extra) };
  },
  initialExtra: [],
  columns: [
    { header: "Command", className: "col-short", cell: (c) => <strong>!{c.name}</strong> },
    { header: "Response", cell: (c) => (c.response === "" ? "—" : c.response) },
    { header: "Media", className: "col-media", cell: (c, clips) => mediaCell(c.mediaId, clips) },
    { header: "Who", className: "col-short", cell: (c) => c.permission },
  ],
  switchLabel: (c) => `Toggle !${c.name}`,
  defaults: newCommand,
  copy: copyCommand,
  save: (c) => api.upsertCommand(c),
  remove: (id) => api.deleteCommand(id),
  openFromQuery: true,
  fields: (d, set, clips) => (
    <>
      <TextField label="Name (without !)" value={d.name} onChange={(name) => set({ name })} />
      <TextField label="Aliases (comma-separated)" value={d.aliases} onChange={(aliases) => set({ aliases })} />
      <TextArea
        label="Chat response — use ${user}, ${channel} (optional if media is set)"
        value={d.response}
        onChange={(response) => set({ response })}
      />
      <SelectField
        label="Play media in OBS"
        value={d.mediaId ?? ""}
        // A clip that is not loaded shows as "None" and stays until another is picked.
        unknownShows=""
        options={[["", "None"], ...clips.map((c) => [c.id, `${c.name} (${c.mediaType})`] as const)]}
        onChange={(v) => set({ mediaId: v === "" ? null : v })}
        hint={clips.length === 0 ? "Add clips under Media first, then pick one here." : undefined}
      />
      <div className="grid-2">
        <SelectField
          label="Permission"
          value={d.permission}
          options={PERMISSIONS}
          onChange={(permission) => set({ permission })}
        />
        <ToggleField label="Enabled" value={d.enabled} onChange={(enabled) => set({ enabled })} />
      </div>
      <div className="grid-2">
        <NumberField
          label="Global cooldown (sec)"
          value={d.globalCooldown}
          rule={cooldown}
          onChange={(globalCooldown) => set({ globalCooldown })}
        />
        <NumberField
          label="User cooldown (sec)"
          value={d.userCooldown}
          rule={cooldown}
          onChange={(userCooldown) => set({ userCooldown })}
        />
      </div>
    </>
  ),
};

export function CommandsPage() {
  return <ListPage spec={spec} />;
}
