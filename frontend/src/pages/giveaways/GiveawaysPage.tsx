import { useState } from "react";
import { api, showMessage } from "../../ipc";
import type { ActiveGiveawayView, Giveaway, GiveawayRunHistory, GiveawayWinner } from "../../ipc/types";
import { BoolSelectField, CheckField, NumberField, SelectField, TextArea, TextField } from "../../ui/fields";
import { ListPage, type ListPageSpec, type ListTools } from "../../ui/ListPage";
import { blankIsNone, orFloor } from "../../ui/numberRules";
import { asList } from "../../ui/useLoad";

export function newGiveaway(): Giveaway {
  return {
    id: "",
    title: "Giveaway",
    prize: "",
    entryCommand: "!enter",
    drawCommand: "!pickwinner",
    durationMins: null,
    winnerCount: 1,
    eligibility: "everyone",
    excludeMods: false,
    confirmEntry: false,
    announceTemplate: "🎉 Congratulations ${winner}! You won ${prize}! (${entries} entered)",
    enabled: true,
  };
}

export function copyGiveaway(g: Giveaway): Giveaway {
  return { ...g, id: "", enabled: true, title: g.title.trim() !== "" ? `${g.title} (copy)` : "Giveaway (copy)" };
}

export function durationText(mins: number | null): string {
  return mins === null || mins === 0 ? "Manual" : `${mins} min`;
}

export function drawNotice(winners: readonly GiveawayWinner[]): string {
  return winners.length === 0 ? "No winners" : `Winner: ${winners.map((w) => w.login).join(", ")}`;
}

function formatWhen(at: string): string {
  try {
    const d = new Date(at);
    if (Number.isNaN(d.getTime())) return at;
    return d.toLocaleString();
  } catch {
    return at;
  }
}

function formatTime(at: string): string {
  try {
    const d = new Date(at);
    return Number.isNaN(d.getTime()) ? at : d.toLocaleTimeString();
  } catch {
    return at;
  }
}

export const winnersRule = orFloor(1);

function TitleCell({ title, prize }: { title: string; prize: string }) {
  return (
    <>
      <strong>{title}</strong>
      <div className="prize-line">{prize === "" ? "No prize label" : prize}</div>
    </>
  );
}

interface Runs {
  active: ActiveGiveawayView | null;
  history: GiveawayRunHistory[];
}

function RunningNow({ active, tools, onDrawn }: { active: ActiveGiveawayView; tools: ListTools; onDrawn: (text: string) => void }) {
  const draw = () =>
    tools.act(async () => {
      const winners = await api.drawGiveaway();
      onDrawn(drawNotice(asList(winners)));
    });
  return (
    <div className="panel page-section">
      <h2>Running now</h2>
      <p>
        <strong>{active.giveaway.title}</strong> · {active.entryCount} entered
        {active.endsAt ? ` · ends ${formatTime(active.endsAt)}` : ""}
      </p>
      <div className="btn-row">
        <button type="button" className="btn btn-accent" onClick={() => void draw()}>
          Pick winner now
        </button>
        <button type="button" className="btn btn-ghost" onClick={() => void tools.act(() => api.stopGiveaway())}>
          Stop
        </button>
      </div>
    </div>
  );
}

function WinnerHistory({ history }: { history: readonly GiveawayRunHistory[] }) {
  return (
    <div className="panel page-section">
      <h2>Winner history</h2>
      {history.length === 0 ? (
        <div className="empty">No winners yet. Draw a giveaway to start tracking them here.</div>
      ) : (
        <div className="table-scroll">
          <table className="table">
            <thead>
              <tr>
                <th className="col-when">When</th>
                <th>Giveaway</th>
                <th className="col-short">Entries</th>
                <th>Winners</th>
              </tr>
            </thead>
            <tbody>
              {history.map((h) => (
                <tr key={h.runId}>
                  <td className="col-when">{formatWhen(h.startedAt)}</td>
                  <td>
                    <TitleCell title={h.title} prize={h.prize} />
                  </td>
                  <td className="col-short">{h.entryCount}</td>
                  <td>
                    <div className="badge-row">
                      {h.winners.map((w) => (
                        <span key={w.userId} className="badge on">
                          @{w.login}
                        </span>
                      ))}
                    </div>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
    </div>
  );
}

function giveawaysSpec(onDrawn: (text: string) => void): ListPageSpec<Giveaway, Runs> {
  return {
    title: "Giveaways",
    description:
      "Link an entry command, then draw fairly with a mod command or a countdown. Winners are picked with true OS randomness and kept in history below.",
    newLabel: "New giveaway",
    noun: "giveaway",
    emptyText: "Create a giveaway to get started.",
    load: async () => {
      const [records, active, history] = await Promise.all([
        api.listGiveaways(),
        api.getActiveGiveaway(),
        api.listGiveawayHistory(50),
      ]);
      return { records, extra: { active: active ?? null, history: asList(history) } };
    },
    initialExtra: { active: null, history: [] },
    aboveList: (_records, { active, history }, tools) => (
      <>
        {active ? <RunningNow active={active} tools={tools} onDrawn={onDrawn} /> : null}
        <WinnerHistory history={history} />
      </>
    ),
    columns: [
      { header: "Title", cell: (g) => <TitleCell title={g.title} prize={g.prize} /> },
      { header: "Enter", className: "col-short", cell: (g) => <code>{g.entryCommand}</code> },
      { header: "Draw", className: "col-short", cell: (g) => <code>{g.drawCommand}</code> },
      { header: "Duration", className: "col-short", cell: (g) => durationText(g.durationMins) },
    ],
    rowActions: (g, _runs, tools) => (
      <button type="button" className="btn btn-accent" onClick={() => void tools.act(() => api.startGiveaway(g.id))}>
        Start
      </button>
    ),
    defaults: newGiveaway,
    copy: copyGiveaway,
    save: (g) => api.upsertGiveaway(g),
    remove: (id) => api.deleteGiveaway(id),
    // Its runs and winner history go with it, so this one asks first.
    confirmRemove: (g) =>
      showMessage(`Delete the giveaway “${g.title}”? Its runs and winner history are deleted with it.`, {
        title: "Delete giveaway",
        kind: "warning",
        question: true,
      }),
    openFromQuery: true,
    reloadOn: "giveaway-updated",
    fields: (d, set) => <GiveawayFields draft={d} set={set} />,
  };
}

export function GiveawaysPage() {
  const [notice, setNotice] = useState("");
  return (
    <>
      <ListPage spec={giveawaysSpec(setNotice)} />
      {notice ? (
        <button type="button" className="toast" onClick={() => setNotice("")}>
          {notice}
        </button>
      ) : null}
    </>
  );
}

function GiveawayFields({ draft: d, set }: { draft: Giveaway; set: (patch: Partial<Giveaway>) => void }) {
  return (
    <>
      <TextField label="Title" value={d.title} onChange={(title) => set({ title })} />
      <TextField label="Prize" placeholder="Steam key, merch, etc." value={d.prize} onChange={(prize) => set({ prize })} />
      <div className="grid-2">
        <TextField label="Entry command" value={d.entryCommand} onChange={(entryCommand) => set({ entryCommand })} />
        <TextField label="Draw command (mods)" value={d.drawCommand} onChange={(drawCommand) => set({ drawCommand })} />
      </div>
      <div className="grid-2">
        <NumberField
          label="Auto-draw after (minutes, blank = manual)"
          value={d.durationMins}
          rule={blankIsNone}
          onChange={(durationMins) => set({ durationMins })}
        />
        <NumberField
          label="Number of winners"
          value={d.winnerCount}
          rule={winnersRule}
          onChange={(winnerCount) => set({ winnerCount })}
        />
      </div>
      <div className="grid-2">
        <SelectField
          label="Eligibility"
          value={d.eligibility}
          options={[
            ["everyone", "Everyone"],
            ["sub", "Subscribers"],
          ]}
          onChange={(eligibility) => set({ eligibility })}
        />
        <BoolSelectField
          label="Confirm entries in chat"
          value={d.confirmEntry}
          choices={[
            [false, "Silent"],
            [true, "Confirm"],
          ]}
          onChange={(confirmEntry) => set({ confirmEntry })}
        />
      </div>
      <TextArea
        label="Winner message — ${winner}, ${prize}, ${entries}"
        value={d.announceTemplate}
        onChange={(announceTemplate) => set({ announceTemplate })}
      />
      <CheckField label="Exclude mods from entering" value={d.excludeMods} onChange={(excludeMods) => set({ excludeMods })} />
    </>
  );
}
