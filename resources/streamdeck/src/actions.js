// The plugin's keys: what each one asks Wavelark to do, and what the user picks for it in the key's
// settings. Kept apart from the Stream Deck connection so it runs anywhere node does.
import { ApiError } from "./client.js";

export const PLUGIN_UUID = "com.wavelark.streamdeck";

/**
 * One entry per key type. `pick` names the list the key's settings choose an item from (its id is stored
 * as `settings.id`); `message` marks the key that says a line of chat (`settings.message`).
 */
export const ACTIONS = [
  { key: "run-command", name: "Run command", pick: "commands", run: (c, s) => c.runCommand(s.id) },
  { key: "run-automation", name: "Run automation", pick: "automations", run: (c, s) => c.runAutomation(s.id) },
  { key: "play-media", name: "Play clip", pick: "media", run: (c, s) => c.playMedia(s.id) },
  { key: "giveaway-start", name: "Start giveaway", pick: "giveaways", run: (c, s) => c.startGiveaway(s.id) },
  { key: "giveaway-stop", name: "Stop giveaway", run: (c) => c.stopGiveaway() },
  { key: "giveaway-draw", name: "Draw winners", run: (c) => c.drawGiveaway() },
  { key: "send-chat", name: "Say in chat", message: true, run: (c, s) => c.sendChat(sayable(s.message)) },
  { key: "bot-connect", name: "Connect bot", run: (c) => c.connectBot() },
  { key: "bot-disconnect", name: "Disconnect bot", run: (c) => c.disconnectBot() },
];

export function uuidOf(def) {
  return `${PLUGIN_UUID}.${def.key}`;
}

function sayable(message) {
  if (typeof message !== "string" || message.trim() === "") {
    throw new ApiError(0, "Type the chat line for this key first.");
  }
  return message;
}

/**
 * Runs a key press. Never throws: the outcome says whether the key shows a check mark or an alert, and
 * why (Wavelark's own error text, or why it could not be reached).
 * @returns {Promise<{ok: true} | {ok: false, status: number, message: string}>}
 */
export async function press(def, settings, client) {
  try {
    await def.run(client, settings ?? {});
    return { ok: true };
  } catch (e) {
    if (e instanceof ApiError) return { ok: false, status: e.status, message: e.message };
    return { ok: false, status: 0, message: String(e?.message ?? e) };
  }
}

/** The choices for a key's settings: each record's id with its name, and whether it is off or running. */
export async function pickerItems(client, list) {
  const items = await client[list]();
  return items.map((item) => {
    let label = item.name ?? item.title ?? item.id;
    if (item.enabled === false) label += " (disabled)";
    if (item.active === true) label += " (running)";
    return { value: item.id, label };
  });
}
