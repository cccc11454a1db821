// The bundled plugin as the Stream Deck software runs it: started with its registration arguments in an
// installed copy of the folder, driven through its socket, calling the real control API.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { createServer } from "node:http";

import { fakeStreamDeck, installedCopy, startHost, writeConnection } from "./support.mjs";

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

  test("an answer that is not Wavelark's: an endless one stops at the cap, a text's line breaks stay escaped", async () => {
    const chunk = Buffer.alloc(64 * 1024, "x");
    const server = createServer((req, res) => {
      if (req.url === "/api/v1/bot/disconnect") {
        res.writeHead(500, { "content-type": "application/json" });
        res.end(JSON.stringify({ error: "first line\n[error] forged line" }));
        return;
      }
      res.writeHead(200, { "content-type": "application/json" });
      const pump = () => {
        while (!res.destroyed && res.write(chunk));
        if (!res.destroyed) res.once("drain", pump);
      };
      pump();
    });
    await new Promise((r) => server.listen(0, "127.0.0.1", r));
    writeConnection(plugin.file, { port: server.address().port, token: host.token });
    try {
      assert.equal(await pressKey("bot-connect", {}), "showAlert");
      assert.equal(await pressKey("bot-disconnect", {}), "showAlert");
      const lines = await logLines((all) => all.some((l) => l.includes("forged line")));
      const capped = lines.filter((l) => l.includes("larger than 1 MiB"));
      assert.equal(capped.length, 1, lines.join("\n"));
      assert.match(capped[0], /Connect bot: The answer from http:\/\/127\.0\.0\.1:\d+ is larger than 1 MiB; it is not Wavelark's/);
      assert.ok(lines.some((l) => l.includes("first line\\n[error] forged line")), lines.join("\n"));
      assert.ok(!lines.some((l) => l.startsWith("[error] forged line")));
    } finally {
      writeConnection(plugin.file, host);
      server.closeAllConnections();
      server.close();
    }
  });

  // The plugin's log lines so far, once `ready` holds for them (the logger writes in the background).
  async function logLines(ready, ms = 10000) {
    const dir = join(plugin.dir, "logs");
    const deadline = Date.now() + ms;
    for (;;) {
      const lines = existsSync(dir)
        ? readdirSync(dir).flatMap((f) => readFileSync(join(dir, f), "utf8").split("\n"))
        : [];
      if (ready(lines) || Date.now() > deadline) return lines;
      await new Promise((r) => setTimeout(r, 100));
    }
  }

  test("the token never reaches the Stream Deck software or the plugin's logs", () => {
    const seen = JSON.stringify(deck.received);
    assert.ok(!seen.includes(host.token));
    const logs = join(plugin.dir, "logs");
    if (existsSync(logs)) {
      for (const f of readdirSync(logs)) assert.ok(!readFileSync(join(logs, f), "utf8").includes(host.token), f);
    }
  });
});
