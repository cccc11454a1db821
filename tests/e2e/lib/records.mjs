// Records put in through the real bridge, so a page has something to list, and a setup already done.
import { execFile } from "node:child_process";
import path from "node:path";
import { promisify } from "node:util";

const run = promisify(execFile);

// For launch({prepare}): the wizard is done, so the window opens on the pages.
export async function setupDone(dirs) {
  await run("sqlite3", [path.join(dirs.data, "Wavelark", "wavelark.db"),
    "INSERT OR REPLACE INTO settings VALUES ('setup_complete', '1'), ('channel', 'twitchdev');"]);
}

export async function ok(app, cmd, args = {}) {
  const r = await app.invoke(cmd, args);
  if (r.err !== undefined) throw new Error(`${cmd}: ${r.err}`);
  return r.ok;
}

export const command = (name, over = {}) => ({
  id: "", name, aliases: "", response: `Response of !${name}`, enabled: true, permission: "everyone",
  globalCooldown: 5, userCooldown: 15, mediaId: null, ...over,
});
export const timer = (name, over = {}) => ({
  id: "", name, message: `Message of ${name}`, intervalMins: 10, minChatLines: 0, enabled: true, liveOnly: false, ...over,
});
export const giveaway = (title, over = {}) => ({
  id: "", title, prize: "", entryCommand: "!enter", drawCommand: "!pickwinner", durationMins: null, winnerCount: 1,
  eligibility: "everyone", excludeMods: false, confirmEntry: false,
  announceTemplate: "🎉 Congratulations ${winner}! You won ${prize}! (${entries} entered)", enabled: true, ...over,
});
export const automation = (name, over = {}) => ({
  id: "", name, triggerType: "subscribe", actionType: "chat", actionPayload: "Thanks for the sub, ${user}!",
  enabled: true, cooldownSecs: 0, ...over,
});
