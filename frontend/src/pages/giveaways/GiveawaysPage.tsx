import { useState } from "react";
import { api, showMessage } from "../../ipc";
import type { ActiveGiveawayView, Giveaway, GiveawayRunHistory, GiveawayWinner } from "../../ipc/types";
import { ErrorLine } from "../../shell/ErrorLine";
import { CheckField, NumberField, SelectField, TextArea, TextField } from "../../shell/fields";
import { blankIsNone, orFloor } from "../../shell/numberRules";
import { useOpenRecordFromQuery } from "../../shell/openRecordFromQuery";
import { RecordEditor, useEditor } from "../../shell/RecordEditor";
import { useEvent } from "../../shell/useEvent";
import { asList, useLoad } from "../../shell/useLoad";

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

interface Loaded {
  list: Giveaway[];
  active: ActiveGiveawayView | null;
  history: GiveawayRunHistory[];
}

export function GiveawaysPage() {
  const [list, setList] = useState<Giveaway[]>([]);
  const [active, setActive] = useState<ActiveGiveawayView | null>(null);
  const [history, setHistory] = useState<GiveawayRunHistory[]>([]);
  const [notice, setNotice] = useState("");
  const editor = useEditor<Giveaway>();
  const page = useLoad(
    async (): Promise<Loaded> => {
      const [l, a, h] = await Promise.all([api.listGiveaways(), api.getActiveGiveaway(), api.listGiveawayHistory(50)]);
      return { list: l, active: a, history: h };
    },
    (v) => {
      setList(asList(v.list));
      setActive(v.active ?? null);
      setHistory(asList(v.history));
    },
  );

  useEvent("giveaway-updated", () => void page.reload());
  useOpenRecordFromQuery(list, editor.open);

  // Runs one action; its failure goes to the error line, its success reloads.
  const act = async (action: () => Promise<unknown>) => {
    try {
      await action();
    } catch (err) {
      page.report(err);
      return;
    }
    page.clearError();
    await page.reload();
  };

  const draw = async () => {
    let winners: GiveawayWinner[];
    try {
      winners = await api.drawGiveaway();
    } catch (err) {
      page.report(err);
      return;
    }
    page.clearError();
    setNotice(drawNotice(asList(winners)));
    await page.reload();
  };

  // Its runs and winner history go with it, so this one asks first.
  const remove = async (g: Giveaway) => {
    const ok = await showMessage(
      `Delete the giveaway “${g.title}”? Its runs and winner history are deleted with it.`,
      { title: "Delete giveaway", kind: "warning", question: true },
    ).catch((err) => {
      page.report(err);
      return false;
    });
    if (ok) await act(() => api.deleteGiveaway(g.id));
  };

  return (
    <>
      <div className="page-head">
        <div>
          <h1>Giveaways</h1>
          <p className="subtitle">
            Link an entry command, then draw fairly with a mod command or a countdown. Winners are picked with true OS
            randomness and kept in history below.
          </p>
        </div>
        <button type="button" className="btn btn-primary" onClick={() => editor.open(newGiveaway())}>
          New giveaway
        </button>
      </div>
      <ErrorLine text={page.error} onRetry={page.loadFailed ? () => void page.reload() : undefined} />

      {active ? (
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
            <button type="button" className="btn btn-ghost" onClick={() => void act(() => api.stopGiveaway())}>
              Stop
            </button>
          </div>
        </div>
      ) : null}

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

      <div className="panel">
        {list.length === 0 ? (
          <div className="empty">Create a giveaway to get started.</div>
        ) : (
          <div className="table-scroll">
            <table className="table">
              <thead>
                <tr>
                  <th>Title</th>
                  <th className="col-short">Enter</th>
                  <th className="col-short">Draw</th>
                  <th className="col-short">Duration</th>
                  <th className="col-actions" />
                </tr>
              </thead>
              <tbody>
                {list.map((g) => (
                  <tr key={g.id}>
                    <td>
                      <TitleCell title={g.title} prize={g.prize} />
                    </td>
                    <td className="col-short">
                      <code>{g.entryCommand}</code>
                    </td>
                    <td className="col-short">
                      <code>{g.drawCommand}</code>
                    </td>
                    <td className="col-short">{durationText(g.durationMins)}</td>
                    <td className="col-actions">
                      <div className="btn-row">
                        <button type="button" className="btn btn-accent" onClick={() => void act(() => api.startGiveaway(g.id))}>
                          Start
                        </button>
                        <button type="button" className="btn btn-ghost" onClick={() => editor.open(g)}>
                          Edit
                        </button>
                        <button type="button" className="btn btn-ghost" onClick={() => editor.open(copyGiveaway(g))}>
                          Copy
                        </button>
                        <button type="button" className="btn btn-danger" onClick={() => void remove(g)}>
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

      {editor.draft ? (
        <RecordEditor
          title={editor.draft.id ? "Edit giveaway" : "New giveaway"}
          error={editor.error}
          onCancel={editor.close}
          onSave={() => void editor.save((g) => api.upsertGiveaway(g), () => void page.reload())}
        >
          <GiveawayFields draft={editor.draft} set={editor.set} />
        </RecordEditor>
      ) : null}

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
        <SelectField
          label="Confirm entries in chat"
          value={d.confirmEntry ? "1" : "0"}
          options={[
            ["0", "Silent"],
            ["1", "Confirm"],
          ]}
          onChange={(v) => set({ confirmEntry: v === "1" })}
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
