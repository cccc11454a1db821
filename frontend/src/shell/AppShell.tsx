import type { ReactNode } from "react";
import { NavLink } from "react-router";
import type { RuntimeStatus } from "../ipc/types";
import { NAV_ITEMS } from "./constants";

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

interface AppShellProps {
  status: RuntimeStatus | null;
  children: ReactNode;
}

export function AppShell({ status, children }: AppShellProps) {
  return (
    <div className="app-shell">
      <aside className="sidebar">
        <div className="brand">
          <img src="/logo.svg" alt="" width={42} height={42} />
          <div className="brand-text">
            <div className="brand-name">Wavelark</div>
            <div className="brand-tag">Local Twitch bot</div>
          </div>
        </div>
        <nav className="nav">
          {NAV_ITEMS.map((item) => (
            <NavLink key={item.path} to={item.path} end={item.path === "/"}>
              {item.label}
            </NavLink>
          ))}
        </nav>
        <div className="sidebar-footer">
          <span className={status?.connected && !status.reconnecting ? "status-dot on" : "status-dot"} />
          <span>{connectionText(status)}</span>
        </div>
      </aside>
      <main className="main">{children}</main>
    </div>
  );
}
