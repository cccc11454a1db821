// The command bridge of the real window, end to end: the core's commands, the shell's refusals, the
// permission set, the shell operations and events.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { describe, test } from "node:test";

import { appForSuite, sleep, waitFor } from "../lib/harness.mjs";

const FRESH_STATUS = {
  connected: false,
  connecting: false,
  botLogin: null,
  channel: null,
  live: false,
  lastError: null,
  chatLines: 0,
  setupComplete: false,
  adsListening: false,
  adsError: null,
  reconnecting: false,
};

// A default handler for https: and mailto: addresses and for folders that only writes down what it was
// given.
function installRecordingOpener(dirs) {
  const script = path.join(dirs.root, "record-url.sh");
  fs.writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> "${dirs.root}/opened.txt"\n`, { mode: 0o755 });
  fs.mkdirSync(path.join(dirs.data, "applications"), { recursive: true });
  fs.writeFileSync(
    path.join(dirs.data, "applications", "wavelark-test-opener.desktop"),
    `[Desktop Entry]\nType=Application\nName=Test opener\nExec=${script} %u\nNoDisplay=true\n` +
      `MimeType=x-scheme-handler/https;x-scheme-handler/mailto;inode/directory;\n`,
  );
  fs.writeFileSync(
    path.join(dirs.config, "mimeapps.list"),
    "[Default Applications]\nx-scheme-handler/https=wavelark-test-opener.desktop\n" +
      "x-scheme-handler/mailto=wavelark-test-opener.desktop\ninode/directory=wavelark-test-opener.desktop\n",
  );
}

describe("the command bridge", () => {
  let app;
  appForSuite((started) => (app = started), { prepare: installRecordingOpener });

  test("get_status answers the fresh RuntimeStatus, keys in order", async () => {
    // As JSON text, so the key order survives the trip to the test.
    const text = await app.session.executeAsync(
      "const done = arguments[0]; window.__WAVELARK__.invoke('get_status', {}).then((v) => done(JSON.stringify(v)), (e) => done(e));");
    assert.equal(text, JSON.stringify(FRESH_STATUS));
  });

  test("the small commands answer through the bridge", async () => {
    assert.deepEqual(await app.invoke("get_app_version"), { ok: "0.1.8" });
    assert.deepEqual(await app.invoke("get_overlay_info"), {
      ok: { url: `http://127.0.0.1:${app.overlayPort}/`, port: app.overlayPort, running: true, error: null },
    });
    assert.deepEqual(await app.invoke("complete_setup"), { ok: null });
    assert.deepEqual(await app.invoke("complete_setup"), { ok: null });
    assert.equal((await app.invoke("get_status")).ok.setupComplete, true);
  });

  test("unknown names and bad arguments are refused before anything runs", async () => {
    const before = await app.invoke("get_settings");
    assert.ok(before.ok, JSON.stringify(before));
    const cases = [
      ["no_such_command", {}, ["no_such_command"]],
      ["Get_Status", {}, ["Get_Status"]],
      ["get_status ", {}, ["get_status "]],
      ["getStatus", {}, ["getStatus"]],
      ["save_settings", {}, ["save_settings", "settings"]],
      ["save_settings", { settings: "dark" }, ["save_settings", "settings"]],
      ["save_settings", { settings: null }, ["save_settings", "settings"]],
      ["save_settings", { settings: { ...before.ok, channel: 5 } }, ["save_settings", "settings"]],
    ];
    for (const [cmd, args, names] of cases) {
      const r = await app.invoke(cmd, args);
      assert.equal(r.ok, undefined, `${cmd} ${JSON.stringify(args)} ran: ${JSON.stringify(r)}`);
      for (const n of names) assert.ok(r.err.includes(n), `${JSON.stringify(r.err)} does not name ${n}`);
    }
    assert.deepEqual(await app.invoke("get_settings"), before);
  });

  test("shell operations outside the permission set are refused", async () => {
    for (const key of ["plugin:window|set_title", "plugin:dialog|confirm", "plugin:window|set_size", "plugin:shell|execute", "plugin:fs|remove"]) {
      assert.deepEqual(await app.invoke(key, { title: "x" }), { err: `Command ${key} not allowed by ACL` });
    }
    // The page's confirm() asks for the refused operation.
    const confirmed = await app.session.executeAsync(
      "const done = arguments[0]; window.confirm('sure?').then((v) => done({ ok: v }), (e) => done({ err: e }));");
    assert.deepEqual(confirmed, { err: "Command plugin:dialog|confirm not allowed by ACL" });
  });

  test("the opener takes only the four URL patterns and never a program", async () => {
    const refused = [
      [{ url: "file:///etc/passwd" }, "Not allowed to open url file:///etc/passwd"],
      [{ url: "javascript:alert(1)" }, "Not allowed to open url javascript:alert(1)"],
      [{ url: "https://example.com/", with: "firefox" }, "Not allowed to open url https://example.com/ with firefox"],
    ];
    for (const [args, text] of refused) assert.deepEqual(await app.invoke("plugin:opener|open_url", args), { err: text });
    const url = "https://dev.twitch.tv/console/apps?x=1&y='2' $(touch /tmp/nope)";
    assert.deepEqual(await app.invoke("plugin:opener|open_url", { url }), { ok: null });
    const opened = path.join(app.dirs.root, "opened.txt");
    await waitFor("the default handler", () => fs.existsSync(opened) && fs.readFileSync(opened, "utf8").endsWith("\n"));
    assert.equal(fs.readFileSync(opened, "utf8"), `${url}\n`);
  });

  test("a new-window link click goes to the opener", async () => {
    const opened = path.join(app.dirs.root, "opened.txt");
    fs.rmSync(opened, { force: true });
    await app.session.execute(`
      const a = document.createElement("a");
      a.href = "mailto:someone@example.com"; a.target = "_blank"; a.textContent = "mail";
      document.body.append(a); a.click(); a.remove();`);
    await waitFor("the default handler", () => fs.existsSync(opened) && fs.readFileSync(opened, "utf8").endsWith("\n"));
    assert.equal(fs.readFileSync(opened, "utf8"), "mailto:someone@example.com\n");
  });

  test("revealing an item shows the folder that holds it (no file manager on the bus)", async () => {
    const opened = path.join(app.dirs.root, "opened.txt");
    fs.rmSync(opened, { force: true });
    const folder = path.join(app.dirs.root, "reveal-here");
    fs.mkdirSync(folder);
    fs.writeFileSync(path.join(folder, "clip.png"), "");
    assert.deepEqual(await app.invoke("plugin:opener|reveal_item_in_dir", { path: path.join(folder, "clip.png") }),
      { ok: null });
    await waitFor("the default handler", () => fs.existsSync(opened) && fs.readFileSync(opened, "utf8").endsWith("\n"));
    assert.match(fs.readFileSync(opened, "utf8"), /^(file:\/\/)?\/.*\/reveal-here\/?\n$/);
    const missing = await app.invoke("plugin:opener|reveal_item_in_dir", { path: path.join(folder, "gone.png") });
    assert.match(missing.err ?? "", /gone\.png: No such file or directory/);
  });

  test("granted shell operations: app identity, launch at login, file system", async () => {
    assert.deepEqual(await app.invoke("plugin:app|name"), { ok: "Wavelark" });
    assert.deepEqual(await app.invoke("plugin:app|version"), { ok: "0.1.8" });
    assert.deepEqual(await app.invoke("plugin:app|identifier"), { ok: "com.wavelark.desktop" });

    const entry = path.join(app.dirs.config, "autostart", "com.wavelark.desktop.desktop");
    assert.deepEqual(await app.invoke("plugin:autostart|is_enabled"), { ok: false });
    assert.deepEqual(await app.invoke("plugin:autostart|enable"), { ok: null });
    assert.match(fs.readFileSync(entry, "utf8"), /^Exec="[^"]*wavelark"$/m);
    assert.deepEqual(await app.invoke("plugin:autostart|is_enabled"), { ok: true });
    assert.deepEqual(await app.invoke("plugin:autostart|disable"), { ok: null });
    assert.equal(fs.existsSync(entry), false);
    assert.deepEqual(await app.invoke("plugin:autostart|is_enabled"), { ok: false });

    const target = path.join(app.dirs.root, "fs-probe");
    const r = await app.invoke("plugin:fs|mkdir", { path: target });
    assert.ok(r.err, JSON.stringify(r));
    assert.equal(fs.existsSync(target), false);
  });

  test("events reach the page's listeners in order until it unlistens", async () => {
    const r = await app.session.executeAsync(`
      const done = arguments[0];
      const W = window.__WAVELARK__;
      (async () => {
        const got = [];
        const handler = W.transformCallback((m) => got.push(m));
        const id = await W.invoke("plugin:event|listen", { event: "e2e-ping", target: { kind: "Any" }, handler });
        for (let n = 1; n <= 5; n++) W.invoke("plugin:event|emit", { event: "e2e-ping", payload: { n } });
        await W.invoke("plugin:event|emit", { event: "other", payload: 0 });
        await new Promise((r) => setTimeout(r, 300));
        await W.invoke("plugin:event|unlisten", { event: "e2e-ping", eventId: id });
        await W.invoke("plugin:event|emit", { event: "e2e-ping", payload: { n: 6 } });
        await new Promise((r) => setTimeout(r, 300));
        done({ id, got });
      })().catch((e) => done({ error: String(e) }));`);
    assert.equal(r.error, undefined, r.error);
    assert.deepEqual(r.got, [1, 2, 3, 4, 5].map((n) => ({ event: "e2e-ping", id: r.id, payload: { n } })));
  });

  test("a reload ends the page's listeners", async () => {
    // A callback number far above what the front end uses, so the new page's callback with the same
    // number is ours.
    const first = await app.session.executeAsync(`
      const done = arguments[0];
      const W = window.__WAVELARK__;
      let handler = 0;
      while (handler < 500) handler = W.transformCallback(() => {});
      W.invoke("plugin:event|listen", { event: "e2e-reload", target: { kind: "Any" }, handler })
        .then(() => done(handler), (e) => done(String(e)));`);
    assert.equal(first, 500);
    await app.session.refresh();
    await waitFor("the bridge after the reload", () => app.session.execute("return !!window.__WAVELARK__"));
    const second = await app.session.executeAsync(`
      const done = arguments[0];
      const W = window.__WAVELARK__;
      const got = [];
      let handler = 0;
      while (handler < 500) handler = W.transformCallback((m) => got.push(m));
      W.invoke("plugin:event|emit", { event: "e2e-reload", payload: 1 })
        .then(() => setTimeout(() => done({ handler, got }), 300));`);
    assert.deepEqual(second, { handler: 500, got: [] });
  });

  test("a page that is not the app's own gets neither commands nor shell operations", async () => {
    await app.session.navigate("about:blank");
    const answers = await app.session.executeAsync(`
      const done = arguments[0];
      const port = window.webkit.messageHandlers.wavelark;
      const ask = (cmd) => port.postMessage(JSON.stringify({ cmd, args: {} })).then(JSON.parse);
      Promise.all(["get_status", "complete_setup", "plugin:app|name", "plugin:dialog|message"].map(ask))
        .then(done, (e) => done(String(e)));`);
    assert.deepEqual(answers, [
      { err: "Command get_status not allowed by ACL" },
      { err: "Command complete_setup not allowed by ACL" },
      { err: "Command plugin:app|name not allowed by ACL" },
      { err: "Command plugin:dialog|message not allowed by ACL" },
    ]);
    await app.session.navigate("wavelark://localhost/");
    await waitFor("the bridge", () => app.session.execute("return !!window.__WAVELARK__"));
  });

  test("a frame inside the app's own page gets nothing, not even by nesting its request deeply", async () => {
    // A sandboxed srcdoc frame runs with origin "null" inside our page; it never gets the page script.
    const answers = await app.session.executeAsync(`
      const done = arguments[0];
      const frame = document.createElement("iframe");
      frame.sandbox = "allow-scripts";
      frame.srcdoc = "<script>" +
        "const port = window.webkit.messageHandlers.wavelark;" +
        "const deep = '['.repeat(20000) + ']'.repeat(20000);" +
        "Promise.all([port.postMessage(JSON.stringify({ cmd: 'get_status', args: {} }))," +
        "  port.postMessage('{\\"cmd\\":\\"plugin:app|name\\",\\"args\\":' + deep + '}')])" +
        ".then((a) => parent.postMessage(a, '*'), (e) => parent.postMessage(String(e), '*'));" +
        "<" + "/script>";
      window.addEventListener("message", (e) => { frame.remove(); done(e.data); }, { once: true });
      document.body.append(frame);`);
    assert.deepEqual(answers.map((a) => JSON.parse(a)), [
      { err: "Command get_status not allowed by ACL" },
      { err: "arguments of `plugin:app|name` nested deeper than 128 levels" },
    ]);
    assert.ok(app.alive(), "the request ended the program");
    assert.deepEqual(await app.invoke("plugin:app|name"), { ok: "Wavelark" });
  });

  test("an event payload's keys stay keys", async () => {
    const r = await app.session.executeAsync(`
      const done = arguments[0];
      const W = window.__WAVELARK__;
      (async () => {
        let got;
        const handler = W.transformCallback((m) => (got = m.payload), true);
        await W.invoke("plugin:event|listen", { event: "e2e-proto", target: { kind: "Any" }, handler });
        await W.invoke("plugin:event|emit", { event: "e2e-proto", payload: JSON.parse('{"__proto__":{"polluted":1}}') });
        await new Promise((r) => setTimeout(r, 300));
        done({ own: Object.keys(got), polluted: got.polluted === undefined ? null : got.polluted });
      })().catch((e) => done({ error: String(e) }));`);
    assert.deepEqual(r, { own: ["__proto__"], polluted: null });
  });

  test("native dialogs answer from the test queue, in order, and say what they asked", async () => {
    const asked = app.dialogsAsked().length;
    app.answerDialog("open", "/tmp/clip.mp4");
    app.answerDialog("message", true);
    app.answerDialog("save", null);
    assert.deepEqual(await app.invoke("plugin:dialog|open", { options: { title: "Import media" } }), { ok: "/tmp/clip.mp4" });
    assert.deepEqual(await app.invoke("plugin:dialog|message", { message: "Delete it?", buttons: "OkCancel" }), { ok: true });
    assert.deepEqual(await app.invoke("plugin:dialog|save", {}), { ok: null });
    assert.deepEqual(await app.invoke("plugin:dialog|open", {}), { err: "no test answer is queued for the open dialog" });
    app.answerDialog("save", "/tmp/x.zip");
    assert.deepEqual(await app.invoke("plugin:dialog|open", {}), {
      err: "the queued test answer is for the save dialog, but the open dialog was asked",
    });
    assert.equal(app.dialogAnswersLeft(), 0);
    assert.deepEqual(app.dialogsAsked().slice(asked).map((q) => q.dialog), ["open", "message", "save", "open", "open"]);
    assert.equal(app.dialogsAsked()[asked + 1].args.message, "Delete it?");
  });

  // Closing passes the check too; what it does (hide to the tray, or quit without one) is the tray suite's.
  test("window show passes the check", async () => {
    assert.deepEqual(await app.invoke("plugin:window|show"), { ok: null });
    assert.ok(app.alive());
  });
});
