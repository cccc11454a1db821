import type { AppSettings, BackupPreview, ImportResult } from "../../ipc/types";

/** The word the reset's second step asks for. */
export const RESET_WORD = "RESET";

/** Blanks at both ends do not count, nor does letter case: "reset" and " Reset " match, "RESET." does not. */
export function resetWordMatches(typed: string): boolean {
  return typed.trim().toUpperCase() === RESET_WORD;
}

/** The question before a restore; counts as plain numbers, a missing variables count as 0. */
export function restoreQuestion(p: Partial<BackupPreview>): string {
  const n = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
  return (
    `Restore ${n(p.commands)} commands, ${n(p.timers)} timers, ${n(p.giveaways)} giveaways, ` +
    `${n(p.automations)} automations, ${n(p.variables)} variables?`
  );
}

/** The start of the core's answer when a merging restore meets a command or variable name already stored. */
export const NAME_CLASH = "This backup holds names that already exist here";

export function isNameClash(error: string): boolean {
  return error.startsWith(NAME_CLASH);
}

/** The second question, after a name clash: what replacing would delete. */
export function replaceQuestion(clash: string): string {
  return (
    `${clash}\n\nReplace instead? This deletes every command, timer, giveaway, automation and variable ` +
    "stored now and puts the backup’s in their place. Media clips, settings and giveaway history stay."
  );
}

export function importSummary(r: Partial<ImportResult>): string {
  const n = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
  return (
    `Imported ${n(r.importedCommands)} commands, ${n(r.importedTimers)} timers, ` +
    `${n(r.importedVariables)} variables, ${n(r.importedAutomations)} automations (skipped ${n(r.skipped)}).`
  );
}

/** Ticks or unticks an id: a new id goes to the end, so the ids are sent in the order they were ticked. */
export function toggleId(selection: readonly string[], id: string): string[] {
  return selection.includes(id) ? selection.filter((x) => x !== id) : [...selection, id];
}

/** Every id of a list once, in list order. */
export function allIds(rows: ReadonlyArray<{ id: string }>): string[] {
  const out: string[] = [];
  for (const r of rows) if (!out.includes(r.id)) out.push(r.id);
  return out;
}

/** The fields of the Twitch panel, which its "Save" and the sign-ins store. */
export type TwitchFields = Pick<AppSettings, "clientId" | "channel" | "botLogin" | "accountMode">;

export function twitchFields(s: AppSettings): TwitchFields {
  return { clientId: s.clientId, channel: s.channel, botLogin: s.botLogin, accountMode: s.accountMode };
}

/** The message after a bot sign-in, from the settings read afterwards. */
export function signedInMessage(s: Pick<AppSettings, "accountMode" | "botLogin" | "channel">): string {
  const login = s.botLogin ?? "";
  const channel = s.channel ?? "";
  if (s.accountMode === "bot" && login !== "" && channel !== "" && login.toLowerCase() === channel.toLowerCase()) {
    return (
      `Connected as ${login} — that matches your channel. For a separate bot, log out of Twitch in the ` +
      "browser, sign in as the bot account, then connect again."
    );
  }
  return `Connected as ${login || "Twitch user"}.`;
}
