// The plugin's API client against the real control API.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { ApiError, MAX_ANSWER_BYTES, WavelarkClient, forLog, readConnection } from "../src/client.js";
import { ACTIONS, pickerItems, press } from "../src/actions.js";
import { installedCopy, startHost, writeConnection } from "./support.mjs";

describe("client against the control API", () => {
  let host;
  let plugin;
  let client;
  before(async () => {
    host = await startHost();
    plugin = installedCopy(host);
    client = new WavelarkClient({ connectionFile: plugin.file });
  });
  after(async () => {
    await host?.stop();
    plugin?.remove();
  });

  test("reads the status and the lists with the token from the connection file", async () => {
    assert.deepEqual(await client.status(), {
      ok: true, connected: false, connecting: false, channel: null, version: "0.1.8", controlEnabled: true,
    });
    assert.deepEqual(await client.commands(), [
      { id: host.ids.command, name: "hello", enabled: true },
      { id: host.ids.disabledCommand, name: "off", enabled: false },
    ]);
    assert.deepEqual(await client.automations(), [
      { id: host.ids.automation, name: "Raid thanks", enabled: true, triggerType: "raid" },
    ]);
    assert.deepEqual(await client.media(), [{ id: host.ids.media, name: "Airhorn" }]);
    assert.deepEqual(await pickerItems(client, "commands"), [
      { value: host.ids.command, label: "hello" },
      { value: host.ids.disabledCommand, label: "off (disabled)" },
    ]);
  });

  test("an action answers ok and the app records it as the Stream Deck's", async () => {
    assert.deepEqual(await client.playMedia(host.ids.media), { ok: true });
    const [entry] = await host.waitFor("activity-log");
    assert.equal(entry.title, "Airhorn");
    assert.equal(entry.detail, "Played sound on overlay (Stream Deck)");
  });

  test("refusals carry the app's own text and status", async () => {
    const cases = [
      [() => client.sendChat("hello"), 400, "Bot is not connected."],
      [() => client.sendChat("   "), 400, "Message is empty"],
      [() => client.playMedia("no-such-clip"), 404, "Media clip not found"],
      [() => client.drawGiveaway(), 400, "No open giveaway."],
      // Ids are sent as one path segment whatever they hold.
      [() => client.runCommand("../status"), 400, "Command not found"],
    ];
    for (const [call, status, message] of cases) {
      await assert.rejects(call(), (e) => e instanceof ApiError && e.status === status && e.message === message);
    }
  });

  test("a key press turns every outcome into ok or a reason, never a throw", async () => {
    const def = (key) => ACTIONS.find((a) => a.key === key);
    assert.deepEqual(await press(def("play-media"), { id: host.ids.media }, client), { ok: true });
    assert.deepEqual(await press(def("giveaway-stop"), {}, client), { ok: true });
    assert.deepEqual(await press(def("run-command"), {}, client),
      { ok: false, status: 0, message: "Choose what this key should run first." });
    assert.deepEqual(await press(def("send-chat"), { message: " " }, client),
      { ok: false, status: 0, message: "Type the chat line for this key first." });
    assert.deepEqual(await press(def("run-command"), { id: host.ids.disabledCommand }, client).then((o) => o.ok), false);
  });

  test("a wrong token is refused with 401", async () => {
    const other = installedCopy({ port: host.port, token: "not-the-token" });
    try {
      const wrong = new WavelarkClient({ connectionFile: other.file });
      await assert.rejects(wrong.status(), (e) => e.status === 401 && e.message === "Invalid or missing token");
    } finally {
      other.remove();
    }
  });
});

describe("connection file", () => {
  test("missing, broken or pointing elsewhere: refused before any request", async () => {
    const copy = installedCopy(null);
    try {
      let asked = 0;
      const client = new WavelarkClient({ connectionFile: copy.file, fetch: () => { asked++; throw new Error("no"); } });
      await assert.rejects(client.status(), /has not set up Stream Deck yet/);
      for (const baseUrl of ["http://example.com:1920", "https://127.0.0.1:1920", "http://user:pw@127.0.0.1:1920",
                             "file:///etc/passwd", "not a url"]) {
        writeConnection(copy.file, { port: 1920, token: "t", baseUrl });
        await assert.rejects(client.status(), (e) => e.status === 0, baseUrl);
      }
      writeConnection(copy.file, { port: 1920, token: "" });
      await assert.rejects(client.status(), /holds no token/);
      assert.equal(asked, 0);
      writeConnection(copy.file, { port: 1920, token: "t" });
      assert.deepEqual(await readConnection(copy.file), { baseUrl: "http://127.0.0.1:1920", token: "t" });
    } finally {
      copy.remove();
    }
  });

  test("Wavelark not running: a clear reason", async () => {
    const copy = installedCopy({ port: 9, token: "t" });
    try {
      const client = new WavelarkClient({ connectionFile: copy.file });
      await assert.rejects(client.status(), (e) => e.status === 0 && /not reachable/.test(e.message));
    } finally {
      copy.remove();
    }
  });
});

describe("control switched off", () => {
  test("every route answers 503 and the key shows why", async () => {
    const host = await startHost(["--off"]);
    const plugin = installedCopy(host);
    try {
      const client = new WavelarkClient({ connectionFile: plugin.file });
      await assert.rejects(client.status(), (e) => e.status === 503 && e.message === "Stream Deck control API is disabled");
      const outcome = await press(ACTIONS.find((a) => a.key === "bot-connect"), {}, client);
      assert.deepEqual(outcome, { ok: false, status: 503, message: "Stream Deck control API is disabled" });
    } finally {
      await host.stop();
      plugin.remove();
    }
  });
});

describe("answers that are not Wavelark's", () => {
  test("an endless answer is dropped at the cap with a clear reason", async () => {
    const { createServer } = await import("node:http");
    let sent = 0;
    const chunk = Buffer.alloc(64 * 1024, "x");
    const server = createServer((req, res) => {
      res.writeHead(200, { "content-type": "application/json" });
      const pump = () => {
        while (!res.destroyed && res.write(chunk)) sent += chunk.length;
        if (!res.destroyed) res.once("drain", pump);
      };
      res.on("close", () => res.removeAllListeners("drain"));
      pump();
    });
    await new Promise((r) => server.listen(0, "127.0.0.1", r));
    const copy = installedCopy({ port: server.address().port, token: "t" });
    try {
      const client = new WavelarkClient({ connectionFile: copy.file });
      const outcome = await press(ACTIONS.find((a) => a.key === "bot-connect"), {}, client);
      assert.equal(outcome.ok, false);
      assert.equal(outcome.status, 0);
      assert.match(outcome.message, /larger than 1 MiB; it is not Wavelark's/);
      // Stopped near the cap, not after the request's time-out.
      assert.ok(sent < 64 * MAX_ANSWER_BYTES, `server wrote ${sent} bytes`);
    } finally {
      server.closeAllConnections();
      server.close();
      copy.remove();
    }
  });

  test("texts for the log keep to one line", () => {
    const cases = [
      ["plain text", "plain text"],
      ["two\nlines", "two\\nlines"],
      ["forged\r\n[error] line", "forged\\r\\n[error] line"],
      ["tab\there", "tab\\there"],
      ["bell\u0007 del\u007f next\u0085 sep\u2028", "bell\\u0007 del\\u007f next\\u0085 sep\\u2028"],
      ["Grüße 🎉", "Grüße 🎉"],
    ];
    for (const [raw, logged] of cases) assert.equal(forLog(raw), logged, JSON.stringify(raw));
  });
});
