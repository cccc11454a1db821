import { api } from "../../ipc";
import type { CustomVariable } from "../../ipc/types";
import { TextArea, TextField } from "../../ui/fields";
import { ListPage, type ListPageSpec } from "../../ui/ListPage";

const spec: ListPageSpec<CustomVariable, null> = {
  title: "Variables",
  description: (
    <>
      Named values for commands, timers, and automations — use <code>{"${name}"}</code> in messages.
    </>
  ),
  newLabel: "New variable",
  noun: "variable",
  emptyText: "No variables yet. Add one or import from StreamElements in Settings.",
  load: async () => ({ records: await api.listVariables(), extra: null }),
  initialExtra: null,
  columns: [
    { header: "Name", className: "col-short", cell: (v) => <strong>{`\${${v.name}}`}</strong> },
    { header: "Value", cell: (v) => v.value },
  ],
  defaults: () => ({ id: "", name: "", value: "" }),
  save: (v) => api.upsertVariable(v),
  remove: (id) => api.deleteVariable(id),
  fields: (d, set) => (
    <>
      <TextField
        label="Name (letters used inside ${…})"
        placeholder="e.g. discord"
        value={d.name}
        onChange={(name) => set({ name })}
      />
      <TextArea
        label="Value"
        placeholder="Text inserted wherever the variable is used"
        value={d.value}
        onChange={(value) => set({ value })}
      />
      <p className="hint">
        Example: set name <code>discord</code>, then use <code>{"${discord}"}</code> in a command response.
      </p>
    </>
  ),
};

export function VariablesPage() {
  return <ListPage spec={spec} />;
}
