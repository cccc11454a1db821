import { useId, useState, type ReactNode } from "react";
import { useFieldCheck, wholeNumberProblem } from "./fieldChecks";
import { Toggle } from "./Toggle";

// Labelled form fields for the record editors: label above the input, ids tied together.

interface FieldProps {
  label: string;
  hint?: ReactNode;
}

export function TextField({
  label,
  hint,
  value,
  onChange,
  placeholder,
}: FieldProps & { value: string; onChange: (text: string) => void; placeholder?: string }) {
  const id = useId();
  return (
    <div className="field">
      <label htmlFor={id}>{label}</label>
      <input id={id} type="text" value={value} placeholder={placeholder} onChange={(e) => onChange(e.target.value)} />
      {hint ? <div className="field-hint">{hint}</div> : null}
    </div>
  );
}

export function TextArea({
  label,
  hint,
  value,
  onChange,
  placeholder,
}: FieldProps & { value: string; onChange: (text: string) => void; placeholder?: string }) {
  const id = useId();
  return (
    <div className="field">
      <label htmlFor={id}>{label}</label>
      <textarea id={id} value={value} placeholder={placeholder} onChange={(e) => onChange(e.target.value)} />
      {hint ? <div className="field-hint">{hint}</div> : null}
    </div>
  );
}

export type Options = ReadonlyArray<readonly [value: string, label: string]>;

/**
 * A drop-down. A value that none of the options has (a stored value this version does not know) is
 * offered as one more option under its own text, so it shows and stays until another is picked; with
 * `unknownShows` a value can show as another option instead (the editor keeps it until a pick).
 */
export function SelectField({
  label,
  hint,
  value,
  onChange,
  options,
  unknownShows,
}: FieldProps & { value: string; onChange: (value: string) => void; options: Options; unknownShows?: string }) {
  const id = useId();
  const known = options.some(([v]) => v === value);
  const all: Options = known || unknownShows !== undefined ? options : [...options, [value, value]];
  return (
    <div className="field">
      <label htmlFor={id}>{label}</label>
      <select id={id} value={known ? value : (unknownShows ?? value)} onChange={(e) => onChange(e.target.value)}>
        {all.map(([v, text]) => (
          <option key={v} value={v}>
            {text}
          </option>
        ))}
      </select>
      {hint ? <div className="field-hint">{hint}</div> : null}
    </div>
  );
}

/** A yes/no setting offered as a drop-down of two named choices, in the order given. */
export function BoolSelectField({
  label,
  value,
  onChange,
  choices,
}: {
  label: string;
  value: boolean;
  onChange: (value: boolean) => void;
  choices: readonly [readonly [boolean, string], readonly [boolean, string]];
}) {
  return (
    <SelectField
      label={label}
      value={value ? "1" : "0"}
      options={choices.map(([v, text]) => [v ? "1" : "0", text] as const)}
      onChange={(v) => onChange(v === "1")}
    />
  );
}

/**
 * A number input that keeps the text while it has the focus, stores `rule(text)` on every change, and
 * shows the stored value again when it loses the focus. Unless `fractions` is set it takes whole numbers
 * only: a fraction is named below the field and the dialog's Save refuses it before sending anything.
 */
export function NumberField<N extends number | null>({
  label,
  hint,
  value,
  onChange,
  rule,
  min,
  max,
  step,
  fractions = false,
}: FieldProps & {
  value: N;
  onChange: (value: N) => void;
  rule: (text: string) => N;
  min?: number;
  max?: number;
  step?: number;
  fractions?: boolean;
}) {
  const id = useId();
  const problemId = useId();
  const [editing, setEditing] = useState<string | null>(null);
  const shown = editing ?? (value === null || value === undefined ? "" : String(value));
  const problem = fractions ? "" : wholeNumberProblem(label, shown);
  useFieldCheck(problem);
  return (
    <div className="field">
      <label htmlFor={id}>{label}</label>
      <input
        id={id}
        type="number"
        inputMode={fractions ? "decimal" : "numeric"}
        aria-invalid={problem ? true : undefined}
        aria-describedby={problem ? problemId : undefined}
        value={shown}
        min={min}
        max={max}
        step={step}
        onFocus={() => setEditing(shown)}
        onBlur={() => setEditing(null)}
        onChange={(e) => {
          setEditing(e.target.value);
          onChange(rule(e.target.value));
        }}
      />
      {problem ? (
        <div id={problemId} className="field-hint field-problem">
          Whole numbers only.
        </div>
      ) : hint ? (
        <div className="field-hint">{hint}</div>
      ) : null}
    </div>
  );
}

/** A labelled on/off switch (the label above it, like the other fields). */
export function ToggleField({ label, value, onChange }: { label: string; value: boolean; onChange: (on: boolean) => void }) {
  return (
    <div className="field">
      <span className="field-label">{label}</span>
      <div className="toggle-row">
        <Toggle checked={value} onChange={onChange} label={label} />
      </div>
    </div>
  );
}

/** A check box with its label beside it. */
export function CheckField({ label, value, onChange }: { label: string; value: boolean; onChange: (on: boolean) => void }) {
  const id = useId();
  return (
    <div className="check-line">
      <input id={id} type="checkbox" checked={value} onChange={(e) => onChange(e.target.checked)} />
      <label htmlFor={id}>{label}</label>
    </div>
  );
}
