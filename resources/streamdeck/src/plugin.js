// Entry point that the Stream Deck software starts: registers every key type and connects.
import streamDeck, { SingletonAction } from "@elgato/streamdeck";
import { fileURLToPath } from "node:url";

import { ACTIONS, pickerItems, press, uuidOf } from "./actions.js";
import { WavelarkClient, forLog } from "./client.js";

// Bundled into bin/plugin.js; Wavelark writes the connection file one folder up, beside manifest.json.
const client = new WavelarkClient({
  connectionFile: fileURLToPath(new URL("../wavelark-connection.json", import.meta.url)),
});

function register(def) {
  class WavelarkAction extends SingletonAction {
    manifestId = uuidOf(def);

    async onKeyDown(ev) {
      const outcome = await press(def, ev.payload.settings, client);
      if (outcome.ok) {
        await ev.action.showOk();
      } else {
        // Wavelark's texts never hold the token, so they are safe to log; escaped, since a text that
        // comes from an answer could otherwise forge log lines of its own.
        streamDeck.logger.warn(`${def.name}: ${forLog(outcome.message)}`);
        await ev.action.showAlert();
      }
    }

    async onSendToPlugin(ev) {
      if (!def.pick || ev.payload?.event !== "list") return;
      try {
        const items = await pickerItems(client, def.pick);
        await streamDeck.ui.sendToPropertyInspector({ event: "list", items });
      } catch (e) {
        await streamDeck.ui.sendToPropertyInspector({ event: "list", error: String(e?.message ?? e) });
      }
    }
  }
  streamDeck.actions.registerAction(new WavelarkAction());
}

ACTIONS.forEach(register);
streamDeck.connect();
