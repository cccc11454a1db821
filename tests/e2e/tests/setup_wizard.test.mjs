// A first start in the real window against the fake Twitch: the wizard, the device code, the sign-in,
// setup complete, and the dashboard that every later start and reload comes back to.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { startFakeTwitch } from "../lib/fake_twitch.mjs";
import { launch, startDisplay, waitFor } from "../lib/harness.mjs";
import { bodyText, click, text, type } from "../lib/page.mjs";
import { promisify } from "node:util";

const run = promisify(execFile);

// A chat line from a viewer of #twitchdev, as Twitch sends it.
function privmsg(text, user = "viewer_one", display = "Viewer_One") {
  return (
    `@badge-info=;badges=;color=#1E90FF;display-name=${display};emotes=;first-msg=0;flags=;id=e2e-${Date.now()};` +
    `mod=0;returning-chatter=0;room-id=141981764;subscriber=0;tmi-sent-ts=${Date.now()};turbo=0;user-id=555001;` +
    `user-type= :${user}!${user}@${user}.tmi.twitch.tv PRIVMSG #twitchdev :${text}`
  );
}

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

    // The grant waits until the test has seen the waiting step (a loaded machine may look late).
    await twitch.control("device_hold");
    await click(s(), "Connect with Twitch");
    const code = await waitFor("the sign-in code", () => text(s(), ".code-box"));
    assert.equal(code, "ABCDEFGH");
    await waitText("Waiting for you to authorize…");
    const opened = path.join(app.dirs.root, "opened.txt");
    await waitFor("Twitch's page in the default browser", () => fs.existsSync(opened) && fs.readFileSync(opened, "utf8").endsWith("\n"));
    assert.equal(fs.readFileSync(opened, "utf8"), "https://www.twitch.tv/activate?public=true&device-code=ABCDEFGH\n");

    // Twitch grants the next poll: "auth-success" reaches the wizard.
    await twitch.control("device_release");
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

  test("the bot connects; the dashboard shows chat as text and the activity of a command it answered", async () => {
    await waitFor("the bot online", async () => (await text(s(), ".sidebar-footer")) === "Online · #twitchdev", 30000);
    assert.equal(await text(s(), ".stat .value"), "Connected");
    await waitFor("the bot in the channel", async () =>
      (await twitch.control("irc_received")).some((l) => l.startsWith("JOIN #twitchdev")), 15000);

    // A command the bot answers; stored the way the Commands page stores one once that page exists.
    const hello = { id: "", name: "hello", aliases: "", response: "Hi ${user}!", enabled: true, permission: "everyone",
      globalCooldown: 0, userCooldown: 0, mediaId: null };
    const stored = await app.invoke("upsert_command", { cmd: hello });
    if (stored.err !== undefined) {
      await run("sqlite3", [path.join(app.dirs.data, "Wavelark", "wavelark.db"),
        "INSERT INTO commands (id, name, response, global_cooldown, user_cooldown) VALUES ('cmd-hello', 'hello', 'Hi ${user}!', 0, 0)"]);
    }

    await twitch.control(`irc_send ${privmsg("<b>not bold</b> & <img src=x onerror=alert(1)>")}`);
    await waitFor("the chat line", async () => (await text(s(), ".chat-log .chat-line")) !== null);
    assert.equal(await text(s(), ".chat-log .chat-line"), "Viewer_One: <b>not bold</b> & <img src=x onerror=alert(1)>");
    assert.equal(await s().execute("return document.querySelectorAll('.chat-log img, .chat-log b').length"), 0);

    await twitch.control(`irc_send ${privmsg("!hello")}`);
    await waitFor("the bot's answer in chat", async () =>
      (await twitch.control("irc_received")).includes("PRIVMSG #twitchdev :Hi Viewer_One!"), 15000);
    await waitFor("the command in the activity feed", async () => (await text(s(), ".activity-title")) === "!hello");
    assert.equal(await text(s(), ".activity-kind"), "Command");
    assert.match(await text(s(), ".activity-detail"), /^Triggered by Viewer_One/);
    assert.equal(
      await s().execute("return document.querySelector('.activity-open').getAttribute('href')"),
      `/commands?id=${encodeURIComponent(stored.ok?.id ?? "cmd-hello")}`,
    );
    const lines = await s().execute("return [...document.querySelectorAll('.chat-line')].map((l) => l.textContent)");
    assert.deepEqual(lines.slice(-1), ["Viewer_One: !hello"]);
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
