import { api } from "../../ipc";
import type { ChatTimer } from "../../ipc/types";
import { BoolSelectField, NumberField, TextArea, TextField, ToggleField } from "../../ui/fields";
import { ListPage, type ListPageSpec } from "../../ui/ListPage";
import { orFloor } from "../../ui/numberRules";

export function newTimer(): ChatTimer {
  return { id: "", name: "", message: "", intervalMins: 10, minChatLines: 0, enabled: true, liveOnly: false };
}

export function copyTimer(t: ChatTimer): ChatTimer {
  return { ...t, id: "", enabled: true, name: t.name.trim() !== "" ? `${t.name} (copy)` : "Timer (copy)" };
}

export const intervalRule = orFloor(1);
export const chatLinesRule = orFloor(0);

const spec: ListPageSpec<ChatTimer, null> = {
  title: "Timers",
  description: "Automatic chat messages on an interval.",
  newLabel: "New timer",
  noun: "timer",
  emptyText: "No timers yet.",
  load: async () => ({ records: await api.listTimers(), extra: null }),
  initialExtra: null,
  columns: [
    { header: "Name", className: "col-short", cell: (t) => <strong>{t.name}</strong> },
    { header: "Every", className: "col-short", cell: (t) => `${t.intervalMins} min` },
    { header: "Message", cell: (t) => t.message },
  ],
  switchLabel: (t) => `Toggle ${t.name}`,
  defaults: newTimer,
  copy: copyTimer,
  save: (t) => api.upsertTimer(t),
  remove: (id) => api.deleteTimer(id),
  openFromQuery: true,
  fields: (d, set) => (
    <>
      <TextField label="Name" value={d.name} onChange={(name) => set({ name })} />
      <TextArea label="Message" value={d.message} onChange={(message) => set({ message })} />
      <div className="grid-2">
        <NumberField
          label="Interval (minutes)"
          value={d.intervalMins}
          rule={intervalRule}
          onChange={(intervalMins) => set({ intervalMins })}
        />
        <NumberField
          label="Min chat lines"
          value={d.minChatLines}
          rule={chatLinesRule}
          onChange={(minChatLines) => set({ minChatLines })}
        />
      </div>
      <div className="grid-2">
        <BoolSelectField
          label="Only while live"
          value={d.liveOnly}
          choices={[
            [false, "No"],
            [true, "Yes"],
          ]}
          onChange={(liveOnly) => set({ liveOnly })}
        />
        <ToggleField label="Enabled" value={d.enabled} onChange={(enabled) => set({ enabled })} />
      </div>
    </>
  ),
};

export function TimersPage() {
  return <ListPage spec={spec} />;
}
