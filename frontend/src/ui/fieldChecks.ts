import { createContext, useContext, useEffect, useId } from "react";

// What the fields of an editor dialog refuse before anything is sent (a fraction in a whole-number field).
// The dialog's Save asks first and shows the first refusal instead of sending.
export interface FieldChecks {
  report: (id: string, problem: string) => void;
  first: () => string;
}

export function makeFieldChecks(onChange: () => void): FieldChecks {
  const problems = new Map<string, string>();
  return {
    report: (id, problem) => {
      const before = problems.get(id) ?? "";
      if (problem) problems.set(id, problem);
      else problems.delete(id);
      if (before !== problem) onChange();
    },
    first: () => problems.values().next().value ?? "",
  };
}

export const FieldChecksContext = createContext<FieldChecks | null>(null);

/** Tells the surrounding dialog what this field refuses ("" when nothing). */
export function useFieldCheck(problem: string): void {
  const checks = useContext(FieldChecksContext);
  const id = useId();
  useEffect(() => {
    checks?.report(id, problem);
  }, [checks, id, problem]);
  useEffect(() => () => checks?.report(id, ""), [checks, id]);
}

/** The refusal for a number field that takes whole numbers only; "" when the text is fine. */
export function wholeNumberProblem(label: string, text: string): string {
  const trimmed = text.trim();
  if (trimmed === "") return "";
  const n = Number(trimmed);
  if (Number.isNaN(n) || Number.isInteger(n)) return "";
  return `“${label}” takes whole numbers only: enter ${Math.round(n)} or another whole number instead of ${trimmed}.`;
}
