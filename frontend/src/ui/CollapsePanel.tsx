import type { ReactNode } from "react";

interface CollapsePanelProps {
  title: string;
  blurb?: string;
  defaultOpen?: boolean;
  children: ReactNode;
}

// The body stays mounted while closed, so whatever it holds survives closing and opening.
export function CollapsePanel({ title, blurb, defaultOpen = false, children }: CollapsePanelProps) {
  return (
    <details className="panel collapse-panel" open={defaultOpen}>
      <summary className="collapse-summary">
        <span className="collapse-heading">
          <span className="collapse-title">{title}</span>
          {blurb ? <span className="collapse-blurb">{blurb}</span> : null}
        </span>
      </summary>
      <div className="collapse-body">{children}</div>
    </details>
  );
}
