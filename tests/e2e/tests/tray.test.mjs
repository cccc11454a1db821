// Closing the window with and without a tray host, the tray menu, and a second launch.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import path from "node:path";
import { once } from "node:events";
import { after, before, describe, test } from "node:test";

import { command, ok } from "../lib/records.mjs";
import { BIN, appForSuite, launch, sleep, startDisplay, startTrayHost, trayMenu, waitFor } from "../lib/harness.mjs";

const visibility = (app) => app.session.execute("return document.visibilityState");

describe("with a tray host", () => {
  let display, host, app, menu;
  before(async () => {
    display = await startDisplay();
    host = await startTrayHost();
    app = await launch({ display: display.display });
    menu = await waitFor("the tray menu", trayMenu);
  });
  after(async () => {
    await app?.stop();
    await host?.stop();
    await display?.stop();
  });

  test("the tray menu holds \"Show Wavelark\" and \"Quit\"", async () => {
    await app.waitForLog("tray ok");
    assert.deepEqual(Object.keys(menu.labels), ["Show Wavelark", "Quit"]);
  });

  test("a close request hides the window and \"Show Wavelark\" brings it back as it was", async () => {
    await app.session.navigate("wavelark://localhost/settings");
    await waitFor("the bridge", () => app.session.execute("return !!window.__WAVELARK__"));
    await app.session.execute("window.__kept = 'still here'");
    assert.equal(await app.windowViewable(), true);

    assert.deepEqual(await app.invoke("plugin:window|close"), { ok: null });
    await waitFor("the window to hide", async () => !(await app.windowViewable()));
    assert.equal(await visibility(app), "hidden");
    assert.ok(app.alive());

    await menu.click("Show Wavelark");
    await waitFor("the window to come back", () => app.windowViewable());
    await waitFor("the page to be visible", async () => (await visibility(app)) === "visible");
    assert.equal(await app.session.execute("return window.__kept"), "still here");
    assert.equal(await app.session.url(), "wavelark://localhost/settings");
  });

  test("a middle click on the icon shows the window", async () => {
    assert.deepEqual(await app.invoke("plugin:window|close"), { ok: null });
    await waitFor("the window to hide", async () => !(await app.windowViewable()));
    await menu.secondaryActivate();
    await waitFor("the window to come back", () => app.windowViewable());
  });

  test("a second launch shows the running window and ends", async () => {
    assert.deepEqual(await app.invoke("plugin:window|hide"), { ok: null });
    await waitFor("the window to hide", async () => !(await app.windowViewable()));
    const second = spawn(BIN, [], { env: app.env, stdio: "ignore" });
    const [code] = await once(second, "exit");
    assert.equal(code, 0);
    await waitFor("the first window to come back", () => app.windowViewable());
    assert.ok(app.alive());
  });

  test("\"Quit\" ends the process with status 0", async () => {
    await menu.click("Quit");
    await waitFor("the process to end", () => app.exitStatus() !== undefined);
    assert.equal(app.exitStatus(), 0);
  });
});

describe("without a tray host", () => {
  let app;
  appForSuite((started) => (app = started));

  test("the start-up log and Settings say that closing quits", async () => {
    await app.waitForLog("no tray host (closing the window quits Wavelark)");
    assert.ok(!app.logMessages().includes("tray ok"), app.logMessages().join("\n"));
    assert.deepEqual(await app.invoke("plugin:app|has_tray"), { ok: false });
  });

  test("a close request ends the process with status 0 and the data intact", async () => {
    await ok(app, "upsert_command", { cmd: command("kept", { response: "still here" }) });
    // The answer may not come back: the process ends on this request.
    await app.invoke("plugin:window|close").catch(() => {});
    await waitFor("the process to end", () => app.exitStatus() !== undefined);
    assert.equal(app.exitStatus(), 0);
    assert.ok(app.logMessages().includes("window closed without a tray host: quitting"));
    const rows = execFileSync("sqlite3", [path.join(app.dirs.data, "Wavelark", "wavelark.db"),
      "PRAGMA integrity_check; SELECT response FROM commands WHERE name = 'kept';"]).toString();
    assert.equal(rows, "ok\nstill here\n");
  });
});

describe("the window's own Quit", () => {
  let app;
  appForSuite((started) => (app = started));

  test("\"Quit Wavelark\" in the sidebar ends the process with status 0", async () => {
    await waitFor("the Quit button", () => app.session.execute(
      "return !!document.querySelector('button.quit-button')"));
    // The answer may not come back: the process ends on this click.
    await app.session.execute("document.querySelector('button.quit-button').click()").catch(() => {});
    await waitFor("the process to end", () => app.exitStatus() !== undefined);
    assert.equal(app.exitStatus(), 0);
  });
});

describe("a tray host that starts after the app", () => {
  let display, host, app;
  before(async () => {
    display = await startDisplay();
    app = await launch({ display: display.display });
  });
  after(async () => {
    await app?.stop();
    await host?.stop();
    await display?.stop();
  });

  test("gets the icon when it appears, and the app outlives it", async () => {
    await sleep(1000);
    host = await startTrayHost();
    const menu = await waitFor("the tray menu", trayMenu);
    assert.deepEqual(Object.keys(menu.labels), ["Show Wavelark", "Quit"]);
    await host.stop();
    host = null;
    await sleep(500);
    assert.ok(app.alive());
    assert.deepEqual(await app.invoke("plugin:app|name"), { ok: "Wavelark" });
  });
});
