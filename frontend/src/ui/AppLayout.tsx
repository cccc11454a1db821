import type { ReactNode } from "react";
import { NavLink } from "react-router";
import type { RuntimeStatus } from "../ipc/types";
import { QuitButton } from "./QuitButton";

// The core opens lastError with "Banned from #chan:" or "Not in #chan:" while that is the truth.
const CHANNEL_TROUBLE = /^(Banned from #\w+|Not in #\w+):/;

export function connectionText(status: RuntimeStatus | null): string {
  if (!status) return "Offline";
  let text: string;
  const trouble = status.connected ? CHANNEL_TROUBLE.exec(status.lastError ?? "") : null;
  if (trouble) text = trouble[1];
  else if (status.connected && status.reconnecting) text = `Reconnecting… · #${status.channel || "—"}`;
  else if (status.connected) text = `Online · #${status.channel || "—"}`;
  else if (status.connecting) text = "Connecting…";
  else text = "Offline";
  return status.live ? `${text} · LIVE` : text;
}

/** A sidebar link. */
export interface NavItem {
  path: string;
  label: string;
}

interface AppLayoutProps {
  status: RuntimeStatus | null;
  /** The sidebar's links, in order. */
  nav: readonly NavItem[];
  children: ReactNode;
}

/** What the core last reported going wrong, while it still holds; "" when nothing. */
export function statusProblem(status: RuntimeStatus | null): string {
  return typeof status?.lastError === "string" ? status.lastError.trim() : "";
}

export function AppLayout({ status, nav, children }: AppLayoutProps) {
  const problem = statusProblem(status);
  const pill = connectionText(status);
  return (
    <div className="app-layout">
      <aside className="sidebar">
        <div className="brand">
          <img src="/logo.svg" alt="" width={42} height={42} />
          <div className="brand-text">
            <div className="brand-name">Wavelark</div>
            <div className="brand-tag">Local Twitch bot</div>
          </div>
        </div>
        <nav className="nav">
          {nav.map((item) => (
            <NavLink key={item.path} to={item.path} end={item.path === "/"}>
              {item.label}
            </NavLink>
          ))}
        </nav>
        <div className="sidebar-end">
          <div className="sidebar-footer" title={problem ? `${pill} — ${problem}` : pill}>
            <span
              className={
                problem ? "status-dot warn" : status?.connected && !status.reconnecting ? "status-dot on" : "status-dot"
              }
            />
            <span>{pill}</span>
          </div>
          <QuitButton />
        </div>
      </aside>
      <main className="main">
        {problem ? (
          <div className="status-banner" role="status">
            <strong>Needs attention:</strong> <span>{problem}</span>
          </div>
        ) : null}
        {children}
      </main>
    </div>
  );
}
