import { useCallback, useId, useRef, useState, type ReactNode } from "react";
import { errorText } from "../ipc";
import { FieldChecksContext, makeFieldChecks } from "./fieldChecks";
import { Modal } from "./Modal";

/** The working copy of the record in an editor dialog, and its Save. */
export interface Editor<T> {
  draft: T | null;
  open: (record: T) => void;
  close: () => void;
  set: (patch: Partial<T>) => void;
  /** The failed Save's text, shown inside the dialog ("" when none). */
  error: string;
  /**
   * Sends the working copy; on success closes the dialog and runs `after`. A failure keeps the dialog
   * open with everything entered and its text shown. A second Save while one runs does nothing.
   */
  save: (send: (draft: T) => Promise<unknown>, after?: () => void) => Promise<void>;
}

export function useEditor<T>(): Editor<T> {
  const [draft, setDraft] = useState<T | null>(null);
  const [error, setError] = useState("");
  const saving = useRef(false);
  const current = useRef<T | null>(null);
  current.current = draft;

  const open = useCallback((record: T) => {
    setError("");
    setDraft(record);
  }, []);
  const close = useCallback(() => {
    setError("");
    setDraft(null);
  }, []);
  const set = useCallback((patch: Partial<T>) => setDraft((d) => (d === null ? d : { ...d, ...patch })), []);
  const save = useCallback(async (send: (draft: T) => Promise<unknown>, after?: () => void) => {
    const record = current.current;
    if (record === null || saving.current) return;
    saving.current = true;
    try {
      await send(record);
    } catch (err) {
      setError(errorText(err));
      return;
    } finally {
      saving.current = false;
    }
    setError("");
    setDraft(null);
    after?.();
  }, []);
  return { draft, open, close, set, error, save };
}

interface RecordEditorProps {
  title: string;
  error: string;
  onCancel: () => void;
  onSave: () => void;
  children: ReactNode;
}

/**
 * The editor dialog of a record: heading, fields, the failed Save's text, Cancel and Save. Enter in a
 * one-line field saves; Escape and a click on the backdrop cancel.
 */
export function RecordEditor({ title, error, onCancel, onSave, children }: RecordEditorProps) {
  const headingId = useId();
  // What the fields refuse is checked here, before Save sends anything; the refusal shows until mended.
  const [refused, setRefused] = useState("");
  const [checks] = useState(() => makeFieldChecks(() => setRefused((r) => (r ? checks.first() : r))));
  const shown = refused || error;
  return (
    <Modal labelledBy={headingId} onBackdrop={onCancel} onEscape={onCancel} editor>
      <form
        className="modal-form"
        noValidate
        onSubmit={(e) => {
          e.preventDefault();
          const problem = checks.first();
          setRefused(problem);
          if (!problem) onSave();
        }}
      >
        <h2 id={headingId}>{title}</h2>
        <div className="modal-body">
          <FieldChecksContext.Provider value={checks}>{children}</FieldChecksContext.Provider>
        </div>
        <div className="modal-footer">
          {shown ? (
            <p className="error-line modal-error" role="alert">
              {shown}
            </p>
          ) : null}
          <div className="btn-row modal-actions">
          <button type="button" className="btn btn-ghost" onClick={onCancel}>
            Cancel
          </button>
          <button type="submit" className="btn btn-primary">
            Save
          </button>
          </div>
        </div>
      </form>
    </Modal>
  );
}
