import type { ReactNode } from "react";
import type { RuntimeStatus } from "./ipc/types";
import { AutomationsPage } from "./pages/automations/AutomationsPage";
import { CommandsPage } from "./pages/commands/CommandsPage";
import { DashboardPage } from "./pages/DashboardPage";
import { GiveawaysPage } from "./pages/giveaways/GiveawaysPage";
import { MediaPage } from "./pages/media/MediaPage";
import { SettingsPage } from "./pages/settings/SettingsPage";
import { TimersPage } from "./pages/timers/TimersPage";
import { VariablesPage } from "./pages/variables/VariablesPage";

// The window's pages: the router's routes and the sidebar's links are both read from this one table, so a
// page cannot be reachable without its link or linked without its route.

/** What the shell hands a page that needs it. */
export interface PageContext {
  status: RuntimeStatus | null;
  refreshStatus: () => void;
}

export interface PageEntry {
  path: string;
  /** The sidebar link's text. */
  label: string;
  render: (context: PageContext) => ReactNode;
}

export const PAGES: readonly PageEntry[] = Object.freeze([
  {
    path: "/",
    label: "Dashboard",
    render: ({ status, refreshStatus }) => <DashboardPage status={status} refreshStatus={refreshStatus} />,
  },
  { path: "/commands", label: "Commands", render: () => <CommandsPage /> },
  { path: "/timers", label: "Timers", render: () => <TimersPage /> },
  { path: "/giveaways", label: "Giveaways", render: () => <GiveawaysPage /> },
  { path: "/automations", label: "Automations", render: () => <AutomationsPage /> },
  { path: "/media", label: "Media", render: () => <MediaPage /> },
  { path: "/variables", label: "Variables", render: () => <VariablesPage /> },
  { path: "/settings", label: "Settings", render: () => <SettingsPage /> },
]);
