// A first start in the real window against the fake Twitch: the wizard, the device code, the sign-in,
// setup complete, and the dashboard that every later start and reload comes back to.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { startFakeTwitch } from "../lib/fake_twitch.mjs";
import { launch, startDisplay, waitFor } from "../lib/harness.mjs";
import { bodyText, click, text, type } from "../lib/page.mjs";

// A default handler for https: addresses that only writes down what it was given.
function installRecordingOpener(dirs) {
  const script = path.join(dirs.root, "record-url.sh");
  fs.writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> "${dirs.root}/opened.txt"\n`, { mode: 0o755 });
  fs.mkdirSync(path.join(dirs.data, "applications"), { recursive: true });
  fs.writeFileSync(
    path.join(dirs.data, "applications", "wavelark-test-opener.desktop"),
    `[Desktop Entry]\nType=Application\nName=Test opener\nExec=${script} %u\nNoDisplay=true\n` +
      `MimeType=x-scheme-handler/https;\n`,
  );
  fs.writeFileSync(
    path.join(dirs.config, "mimeapps.list"),
    "[Default Applications]\nx-scheme-handler/https=wavelark-test-opener.desktop\n",
  );
}

describe("first start", () => {
  let display, twitch, app;
  before(async () => {
    display = await startDisplay();
    twitch = await startFakeTwitch();
    app = await launch({ display: display.display, prepare: installRecordingOpener, env: twitch.env });
  });
  after(async () => {
    await app?.stop();
    await twitch?.stop();
    await display?.stop();
  });

  const s = () => app.session;
  const waitText = (what) => waitFor(`"${what}" on screen`, async () => (await bodyText(s())).includes(what));

  test("a fresh start opens the wizard, signs in with the device code and finishes setup", async () => {
    await waitText("Let’s get Wavelark talking to Twitch.");
    assert.equal(await text(s(), ".sidebar"), null, "no shell before setup");

    await click(s(), "I have a Client ID");
    await waitText("Paste your Twitch Client ID below.");
    await type(s(), "Client ID", "  e2e-client-id  ");
    await click(s(), "Continue");
    await waitText("Bot or your own account?");
    assert.equal(await text(s(), ".choice.selected .choice-title"), "My own account");
    assert.equal((await app.invoke("get_settings")).ok.clientId, "e2e-client-id");

    await click(s(), "Connect with Twitch");
    const code = await waitFor("the sign-in code", () => text(s(), ".code-box"));
    assert.equal(code, "ABCDEFGH");
    await waitText("Waiting for you to authorize…");
    const opened = path.join(app.dirs.root, "opened.txt");
    await waitFor("Twitch's page in the default browser", () => fs.existsSync(opened));
    assert.equal(fs.readFileSync(opened, "utf8"), "https://www.twitch.tv/activate?public=true&device-code=ABCDEFGH\n");

    // The fake grants the poll a second later: "auth-success" reaches the wizard.
    await waitText("Open Wavelark");
    assert.equal(
      await text(s(), ".setup-card .lead"),
      "Connected as twitchdev · channel #twitchdev. You can import StreamElements later from Settings.",
    );
    assert.equal((await app.invoke("get_status")).ok.setupComplete, false, "complete only after the last button");

    await click(s(), "Open Wavelark");
    await waitFor("the dashboard", async () => (await text(s(), ".page-head h1")) === "Dashboard");
    const status = (await app.invoke("get_status")).ok;
    assert.equal(status.setupComplete, true);
    assert.equal(status.channel, "twitchdev");
    assert.equal(status.botLogin, "twitchdev");
    assert.ok((await text(s(), ".sidebar-footer")).length > 0);
  });

  test("a reload at any route comes back there, and never to the wizard again", async () => {
    for (const [route, title] of [["/commands", "Commands"], ["/settings", "Settings"], ["/", "Dashboard"]]) {
      await s().navigate(`wavelark://localhost${route}`);
      await s().refresh();
      await waitFor(`${title} after the reload`, async () => (await text(s(), ".page-head h1")) === title);
      assert.equal(await s().url(), `wavelark://localhost${route}`);
    }
    await s().navigate("wavelark://localhost/import");
    await waitFor("/import moved to the settings", async () => (await s().url()) === "wavelark://localhost/settings");
  });
});
