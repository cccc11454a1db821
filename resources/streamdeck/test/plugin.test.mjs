// The bundled plugin as the Stream Deck software runs it: started with its registration arguments in an
// installed copy of the folder, driven through its socket, calling the real control API.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { fakeStreamDeck, installedCopy, startHost } from "./support.mjs";

const UUID = "com.wavelark.streamdeck";

describe("the bundled plugin", () => {
  let host, plugin, deck, child;
  let n = 0;

  before(async () => {
    host = await startHost();
    plugin = installedCopy(host);
    deck = await fakeStreamDeck();
    const info = {
      application: { font: "", language: "en", platform: "mac", platformVersion: "14.0", version: "6.9.0.0" },
      plugin: { uuid: UUID, version: "0.1.8.0" },
      devicePixelRatio: 2,
      colors: {},
      devices: [{ id: "deck", name: "Stream Deck", size: { columns: 5, rows: 3 }, type: 0 }],
    };
    child = spawn(process.execPath, [join(plugin.dir, "bin", "plugin.js"), "-port", String(deck.port),
      "-pluginUUID", UUID, "-registerEvent", "registerPlugin", "-info", JSON.stringify(info)],
    { cwd: plugin.dir, stdio: ["ignore", "ignore", "inherit"] });
    const registration = await deck.ready;
    assert.equal(registration.uuid, UUID);
  });

  after(async () => {
    child?.kill();
    await deck?.close();
    await host?.stop();
    plugin?.remove();
  });

  // Puts a key of this type on the deck with these settings and presses it; the answer is what the plugin
  // told the Stream Deck software to show.
  async function pressKey(key, settings) {
    const context = `key-${++n}`;
    const action = `${UUID}.${key}`;
    const payload = { controller: "Keypad", coordinates: { column: 0, row: 0 }, isInMultiAction: false, settings };
    deck.send({ event: "willAppear", action, context, device: "deck", payload });
    deck.send({ event: "keyDown", action, context, device: "deck", payload });
    const shown = await deck.next((m) => m.context === context && (m.event === "showOk" || m.event === "showAlert"));
    return shown.event;
  }

  test("a key plays a clip through the API and shows a check mark", async () => {
    assert.equal(await pressKey("play-media", { id: host.ids.media }), "showOk");
    const [entry] = await host.waitFor("activity-log");
    assert.equal(entry.detail, "Played sound on overlay (Stream Deck)");
  });

  test("refusals show an alert", async () => {
    assert.equal(await pressKey("run-command", { id: "no-such-command" }), "showAlert");
    assert.equal(await pressKey("send-chat", { message: "hi" }), "showAlert"); // no bot connected
    assert.equal(await pressKey("giveaway-draw", {}), "showAlert"); // nothing running
  });

  test("other keys reach their routes", async () => {
    const before = host.payloads("giveaway-updated").length;
    assert.equal(await pressKey("giveaway-stop", {}), "showOk");
    await host.waitFor("giveaway-updated", before + 1);
  });

  test("the key settings panel gets the app's records to choose from", async () => {
    const context = `key-${++n}`;
    const action = `${UUID}.run-command`;
    deck.send({ event: "willAppear", action, context, device: "deck",
      payload: { controller: "Keypad", coordinates: { column: 1, row: 0 }, isInMultiAction: false, settings: {} } });
    deck.send({ event: "propertyInspectorDidAppear", action, context, device: "deck" });
    deck.send({ event: "sendToPlugin", action, context, payload: { event: "list" } });
    const answer = await deck.next((m) => m.event === "sendToPropertyInspector" && m.context === context);
    assert.deepEqual(answer.payload, {
      event: "list",
      items: [{ value: host.ids.command, label: "hello" }, { value: host.ids.disabledCommand, label: "off (disabled)" }],
    });
  });

  test("the token never reaches the Stream Deck software or the plugin's logs", () => {
    const seen = JSON.stringify(deck.received);
    assert.ok(!seen.includes(host.token));
    const logs = join(plugin.dir, "logs");
    if (existsSync(logs)) {
      for (const f of readdirSync(logs)) assert.ok(!readFileSync(join(logs, f), "utf8").includes(host.token), f);
    }
  });
});
