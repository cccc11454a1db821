import { useState, type ReactNode } from "react";
import type { EventName } from "../ipc/types";
import { ErrorLine } from "./ErrorLine";
import { usePaging } from "./Pager";
import { useOpenRecordFromQuery } from "./openRecordFromQuery";
import { RecordEditor, useEditor } from "./RecordEditor";
import { Toggle } from "./Toggle";
import { useEvent } from "./useEvent";
import { asList, useLoad } from "./useLoad";

// The list page shared by the record pages: page head, one table of records with an optional row switch,
// the page's own row buttons and Edit, Copy and Delete, the editor dialog and its Save, reloads after each
// change.
// A long list shows one page of rows at a time: a library of 100,000 commands must not put 100,000 rows in
// the page (the window would stop answering while it lays them out).

/** Rows shown at once. */
export { LIST_PAGE_ROWS } from "./Pager";


export interface ListColumn<T, X> {
  header: string;
  className?: string;
  cell: (record: T, extra: X) => ReactNode;
}

export interface Listed<T, X> {
  records: T[];
  extra: X;
}

/** What a page's own buttons get from the list page. */
export interface ListTools {
  /**
   * Runs an action: its failure goes to the page's error line; its success clears the line and, unless
   * `reload` is false, loads the page again.
   */
  act: (action: () => Promise<unknown>, reload?: boolean) => Promise<void>;
}

export interface ListPageSpec<T extends { id: string }, X> {
  title: string;
  description: ReactNode;
  /** The head's button: "New command". */
  newLabel: string;
  /** The record's name in the dialog's heading: "command" gives "Edit command" / "New command". */
  noun: string;
  emptyText: string;
  /** What stands between the head and the error line. */
  between?: ReactNode;
  /** What stands between the error line and the table, from what was loaded. */
  aboveList?: (records: readonly T[], extra: X, tools: ListTools) => ReactNode;
  /** The records and what else the page shows them with (e.g. the clips). */
  load: () => Promise<Listed<T, X>>;
  /** Told each answer of `load` that is shown (not one that came after a newer one or after the page left). */
  onLoaded?: (listed: Listed<T, X>) => void;
  initialExtra: X;
  columns: ReadonlyArray<ListColumn<T, X>>;
  /** A row switch for `enabled`, with its accessible label. */
  switchLabel?: (record: T) => string;
  defaults: () => T;
  /** The page's own row buttons, before Edit. */
  rowActions?: (record: T, extra: X, tools: ListTools) => ReactNode;
  /** The "Copy" row button's record; no "Copy" without it. */
  copy?: (record: T) => T;
  save: (record: T) => Promise<unknown>;
  remove: (id: string) => Promise<unknown>;
  /** Asked before a Delete; the record stays unless it answers true. */
  confirmRemove?: (record: T) => Promise<boolean>;
  fields: (draft: T, set: (patch: Partial<T>) => void, extra: X) => ReactNode;
  /** Opens the record named by "?id=". */
  openFromQuery?: boolean;
  /** The core's event after which the page loads again. */
  reloadOn?: EventName;
}

function ReloadOn({ name, reload }: { name: EventName; reload: () => void }) {
  useEvent(name, () => reload());
  return null;
}

export function ListPage<T extends { id: string; enabled?: boolean }, X>({ spec }: { spec: ListPageSpec<T, X> }) {
  const [records, setRecords] = useState<T[]>([]);
  const [extra, setExtra] = useState<X>(spec.initialExtra);
  const editor = useEditor<T>();
  const page = useLoad(spec.load, (listed) => {
    setRecords(asList(listed.records));
    setExtra(listed.extra);
    spec.onLoaded?.(listed);
  });

  useOpenRecordFromQuery(spec.openFromQuery ? records : [], editor.open);

  const tools: ListTools = {
    act: async (action, reload = true) => {
      try {
        await action();
      } catch (err) {
        page.report(err);
        return;
      }
      page.clearError();
      if (reload) await page.reload();
    },
  };

  const remove = async (record: T) => {
    if (spec.confirmRemove) {
      const confirmed = await spec.confirmRemove(record).catch((err: unknown) => {
        page.report(err);
        return false;
      });
      if (!confirmed) return;
    }
    await tools.act(() => spec.remove(record.id));
  };

  const switchRow = async (record: T, enabled: boolean) => {
    const next = { ...record, enabled };
    setRecords((list) => list.map((r) => (r.id === record.id ? next : r)));
    try {
      await spec.save(next);
    } catch (err) {
      await page.reload();
      page.report(err);
    }
  };

  const columns = spec.columns.length + (spec.switchLabel ? 1 : 0) + 1;
  const { shown, pager } = usePaging(records);
  return (
    <>
      <div className="page-head">
        <div>
          <h1>{spec.title}</h1>
          <p className="subtitle">{spec.description}</p>
        </div>
        <button type="button" className="btn btn-primary" onClick={() => editor.open(spec.defaults())}>
          {spec.newLabel}
        </button>
      </div>
      {spec.reloadOn ? <ReloadOn name={spec.reloadOn} reload={() => void page.reload()} /> : null}
      {spec.between}
      <ErrorLine text={page.error} onRetry={page.loadFailed ? () => void page.reload() : undefined} />
      {spec.aboveList?.(records, extra, tools)}
      <div className="panel">
        {records.length === 0 ? (
          <div className="empty">{spec.emptyText}</div>
        ) : (
          <div className="table-scroll">
            <table className="table" data-columns={columns}>
              <thead>
                <tr>
                  {spec.columns.map((c) => (
                    <th key={c.header} className={c.className}>
                      {c.header}
                    </th>
                  ))}
                  {spec.switchLabel ? <th className="col-check">On</th> : null}
                  <th className="col-actions" />
                </tr>
              </thead>
              <tbody>
                {shown.map((r) => (
                  <tr key={r.id}>
                    {spec.columns.map((c) => (
                      <td key={c.header} className={c.className}>
                        {c.cell(r, extra)}
                      </td>
                    ))}
                    {spec.switchLabel ? (
                      <td className="col-check">
                        <Toggle
                          checked={r.enabled === true}
                          label={spec.switchLabel(r)}
                          onChange={(on) => void switchRow(r, on)}
                        />
                      </td>
                    ) : null}
                    <td className="col-actions">
                      <div className="btn-row">
                        {spec.rowActions?.(r, extra, tools)}
                        <button type="button" className="btn btn-ghost" onClick={() => editor.open(r)}>
                          Edit
                        </button>
                        {spec.copy ? (
                          <button type="button" className="btn btn-ghost" onClick={() => editor.open(spec.copy!(r))}>
                            Copy
                          </button>
                        ) : null}
                        <button type="button" className="btn btn-danger" onClick={() => void remove(r)}>
                          Delete
                        </button>
                      </div>
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
            {pager}
          </div>
        )}
      </div>
      {editor.draft ? (
        <RecordEditor
          title={`${editor.draft.id ? "Edit" : "New"} ${spec.noun}`}
          error={editor.error}
          onCancel={editor.close}
          onSave={() => void editor.save(spec.save, () => void page.reload())}
        >
          {spec.fields(editor.draft, editor.set, extra)}
        </RecordEditor>
      ) : null}
    </>
  );
}
