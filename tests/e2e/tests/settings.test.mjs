// The Settings page in the real window against the real core and the fake Twitch: signing out and in
// again, the streamer's ad permission, launch at login, the Stream Deck install with and without
// OpenDeck's folder, a StreamElements import and a backup through the native dialogs (answered from the
// test queue), and a reset that comes back to the wizard in the dark theme.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { promisify } from "node:util";

import { startFakeTwitch } from "../lib/fake_twitch.mjs";
import { launch, startDisplay, waitFor } from "../lib/harness.mjs";
import { bodyText, click, text, type } from "../lib/page.mjs";

const run = promisify(execFile);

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

// Opens a collapsed section by its title.
function openSection(session, title) {
  return session.execute(
    `const s = [...document.querySelectorAll("summary")].find((e) => e.textContent.includes(arguments[0]));
     if (!s) throw new Error("no section " + arguments[0]);
     if (!s.parentElement.open) s.click();`,
    [title],
  );
}

// Clicks the checkbox of the check row whose text is `label`; answers its state afterwards.
function toggle(session, label) {
  return session.execute(
    `const l = [...document.querySelectorAll("label")].find((e) => e.textContent.trim().startsWith(arguments[0]));
     const box = l && l.querySelector("input[type=checkbox]");
     if (!box) throw new Error("no checkbox " + arguments[0]);
     box.click();`,
    [label],
  );
}
const checked = (session, label) =>
  session.execute(
    `const l = [...document.querySelectorAll("label")].find((e) => e.textContent.trim().startsWith(arguments[0]));
     return l.querySelector("input").checked;`,
    [label],
  );

describe("the Settings page", () => {
  let display, twitch, app;
  before(async () => {
    display = await startDisplay();
    twitch = await startFakeTwitch(["--device-interval", "1"]);
    app = await launch({ display: display.display, prepare: installRecordingOpener, env: twitch.env });
    // Set up through the commands: the wizard has its own suite.
    const settings = (await app.invoke("get_settings")).ok;
    await app.invoke("save_settings", { settings: { ...settings, clientId: "e2e-client" } });
    await app.invoke("start_device_login", { scopes: ["chat:read", "chat:edit"] });
    await waitFor("the first sign-in", async () => (await app.invoke("get_settings")).ok.botLogin === "twitchdev");
    await app.invoke("complete_setup");
    await app.invoke("connect_bot");
    await app.session.refresh();
    await waitFor("the dashboard", async () => (await text(s(), ".page-head h1")) === "Dashboard");
    await click(s(), "Settings");
    await waitFor("the settings", async () => (await text(s(), ".page-head h1")) === "Settings");
  });
  after(async () => {
    await app?.stop();
    await twitch?.stop();
    await display?.stop();
  });

  const s = () => app.session;
  // On a timeout the error carries what the page said instead: the reason a step went another way.
  const waitText = async (what, ms) => {
    let shown = "";
    try {
      await waitFor(`"${what}" on screen`, async () => (shown = await bodyText(s())).includes(what), ms);
    } catch (e) {
      e.message += `\nThe page said:\n${shown.slice(0, 3000)}`;
      throw e;
    }
  };
  const status = async () => (await app.invoke("get_status")).ok;
  const nicks = async () => (await twitch.control("irc_received")).filter((l) => l.startsWith("NICK "));

  test("sign out, then in again as another account from here: the bot reconnects as it", async () => {
    await waitFor("the bot online", async () => (await status()).connected, 30000);
    await click(s(), "Log out");
    await waitText("Logged out. Use Connect with Twitch to sign in again.");
    await waitFor("the bot stopped", async () => !(await status()).connected);

    await twitch.control("device_account otherbot");
    await click(s(), "Connect with Twitch");
    await waitFor("the sign-in code", () => text(s(), ".code-box"));
    await waitText("Connected as otherbot.", 30000);
    await waitFor("the bot back as the new account", async () => {
      const st = await status();
      return st.connected && st.botLogin === "otherbot";
    }, 30000);
    await waitFor("its chat login", async () => (await nicks()).at(-1) === "NICK otherbot", 30000);
    assert.equal(await s().execute("return document.getElementById('settings-channel').value"), "otherbot");

    // Signing in again while connected, as yet another account, switches the running bot too.
    await twitch.control("device_account thirdbot");
    await click(s(), "Connect with Twitch");
    await waitText("Connected as thirdbot.", 30000);
    await waitFor("the bot switched", async () => (await status()).botLogin === "thirdbot", 30000);
    await waitFor("its chat login", async () => (await nicks()).at(-1) === "NICK thirdbot", 30000);
  });

  test("the streamer's ads authorisation in bot mode", async () => {
    await s().execute(
      `const sel = document.getElementById("settings-account-mode");
       const set = Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value").set;
       set.call(sel, "bot");
       sel.dispatchEvent(new Event("change", { bubbles: true }));`,
    );
    await waitText("Ad break triggers");
    await type(s(), "Channel", "twitchdev");
    // The button stores what the page holds: it is pressed once the page shows the typed channel.
    await waitText("Authorize twitchdev separately");
    await twitch.control("device_account twitchdev");
    await click(s(), "Authorize streamer for ads");
    await waitText("Streamer ads authorized for twitchdev. Reconnect the bot so ad triggers arm.", 30000);
    await waitText("Streamer ads authorization is saved.");
    assert.equal((await app.invoke("get_settings")).ok.streamerAdsAuthorized, true);
    assert.equal((await app.invoke("get_settings")).ok.accountMode, "bot");
  });

  test("launch at login writes the autostart entry and takes it away", async () => {
    const entry = path.join(app.dirs.config, "autostart");
    const entries = () => (fs.existsSync(entry) ? fs.readdirSync(entry) : []);
    assert.deepEqual(entries(), []);
    await toggle(s(), "Start Wavelark when I sign in");
    await waitFor("the autostart entry", () => entries().length === 1);
    await waitFor("the box ticked", () => checked(s(), "Start Wavelark when I sign in"));
    await toggle(s(), "Start Wavelark when I sign in");
    await waitFor("the entry gone", () => entries().length === 0);
    await waitFor("the box cleared", async () => !(await checked(s(), "Start Wavelark when I sign in")));
  });

  test("Stream Deck: not available without OpenDeck's folder, installed into it once it exists", async () => {
    await openSection(s(), "Stream Deck");
    await waitText("not available on this system");
    assert.equal(await s().execute(
      "return [...document.querySelectorAll('button')].find((b) => b.textContent === 'Install StreamDeck Integration').disabled"),
      true);

    const plugins = path.join(app.dirs.config, "opendeck", "plugins");
    fs.mkdirSync(plugins, { recursive: true });
    await click(s(), "Refresh status");
    await waitText("Plugin not installed. Click Install to add Wavelark actions to Stream Deck.");
    await click(s(), "Install StreamDeck Integration");
    await waitText("Stream Deck plugin installed. Restart Stream Deck if Wavelark actions don’t appear in the action list.", 30000);
    const installed = path.join(plugins, "com.wavelark.streamdeck.sdPlugin");
    const manifest = JSON.parse(fs.readFileSync(path.join(installed, "manifest.json"), "utf8"));
    assert.ok(manifest.OS.some((o) => o.Platform === "linux"));
    const connection = JSON.parse(fs.readFileSync(path.join(installed, "wavelark-connection.json"), "utf8"));
    assert.match(connection.token, /^[0-9a-f]{32}$/);
    assert.equal(await checked(s(), "Enable control API"), true);
    await waitText(installed);
  });

  test("a StreamElements ZIP chosen in the native dialog is previewed and imported; twice adds nothing", async () => {
    const dir = fs.mkdtempSync(path.join(app.dirs.root, "se-"));
    fs.writeFileSync(path.join(dir, "custom-commands.json"),
      JSON.stringify([{ _id: "c1", command: "discord", reply: "Join us {user}", enabled: true, accessLevel: 100,
        cooldown: { user: 15, global: 5 } }]));
    fs.writeFileSync(path.join(dir, "timers.json"),
      JSON.stringify([{ _id: "t1", name: "Hydrate", message: "Drink water!", enabled: true,
        online: { enabled: true, interval: 15 }, offline: { enabled: false, interval: 0 }, chatLines: 0 }]));
    const zipPath = path.join(app.dirs.root, "se-export.zip");
    await run("zip", ["-j", "-q", zipPath, path.join(dir, "custom-commands.json"), path.join(dir, "timers.json")]);

    await openSection(s(), "StreamElements Import");
    app.answerDialog("open", zipPath);
    await click(s(), "Choose ZIP");
    await waitText("Commands (1)");
    await waitText("Hydrate · every 15m");
    await click(s(), "Import selected");
    await waitText("Imported 1 commands, 1 timers, 0 variables, 0 automations (skipped 0).");
    await click(s(), "Import selected");
    await waitText("Imported 0 commands, 0 timers, 0 variables, 0 automations (skipped 2).");
    assert.deepEqual((await app.invoke("list_timers")).ok.map((t) => t.name), ["Hydrate"]);
    assert.deepEqual((await app.invoke("list_commands")).ok.map((c) => c.name), ["discord"]);
    const asked = app.dialogsAsked().filter((d) => d.dialog === "open");
    assert.deepEqual(asked.at(-1).args.options.filters, [{ name: "StreamElements export", extensions: ["zip"] }]);
  });

  test("a backup is saved and restored through the native dialogs; a name clash offers the replace", async () => {
    await app.invoke("upsert_variable", { var: { id: "", name: "coins", value: "5" } });
    const file = path.join(app.dirs.root, "my.wavelark");
    await openSection(s(), "Backup & restore");
    app.answerDialog("save", file);
    await click(s(), "Backup now");
    await waitText("Backup saved.");
    assert.ok(fs.statSync(file).size > 0);
    // Beside the button, inside the window: the streamer reads it where they clicked (once the page has
    // scrolled to it).
    await waitFor("the message in view", () => s().execute(`
      const line = [...document.querySelectorAll(".ok-line")].find((e) => e.textContent === "Backup saved.");
      const r = line.getBoundingClientRect();
      return r.top >= 0 && r.bottom <= window.innerHeight && !!line.closest("details");`));

    // Edited after the backup: the replace brings the backed-up text back.
    const [cmd] = (await app.invoke("list_commands")).ok;
    await app.invoke("upsert_command", { cmd: { ...cmd, response: "changed since" } });
    const questions = () => app.dialogsAsked().filter((d) => d.dialog === "message").map((d) => d.args.message);
    const before = questions().length;

    // OK to the restore, Cancel to the replace: nothing changes and the clash is named.
    app.answerDialog("open", file);
    app.answerDialog("message", true);
    app.answerDialog("message", false);
    await click(s(), "Restore…");
    await waitText("This backup holds names that already exist here (the command “discord”). Nothing was restored.");
    assert.equal((await app.invoke("list_commands")).ok[0].response, "changed since");
    assert.equal(questions()[before], "Restore 1 commands, 1 timers, 0 giveaways, 0 automations, 1 variables?");
    assert.match(questions()[before + 1], /Replace instead\? This deletes every command, timer, giveaway/);

    app.answerDialog("open", file);
    app.answerDialog("message", true);
    app.answerDialog("message", true);
    await click(s(), "Restore…");
    await waitText("Backup restored.");
    const commands = (await app.invoke("list_commands")).ok;
    assert.deepEqual(commands.map((c) => [c.name, c.response]), [["discord", "Join us ${user}"]]);
    assert.equal(app.dialogAnswersLeft(), 0);
  });

  test("a reset comes back to the wizard in the dark theme", async () => {
    await toggle(s(), "Light mode");
    await waitFor("the light theme", async () =>
      (await s().execute("return document.documentElement.getAttribute('data-theme')")) === "light");
    await waitFor("the theme stored", async () => (await app.invoke("get_settings")).ok.theme === "light");
    await openSection(s(), "Reset");
    await click(s(), "Reset Wavelark…");
    await click(s(), "Continue");
    await type(s(), "Confirmation", "reset");
    await click(s(), "Erase everything");
    await waitText("Let’s get Wavelark talking to Twitch.", 30000);
    assert.equal(await s().execute("return document.documentElement.getAttribute('data-theme')"), "dark");
    assert.equal((await app.invoke("get_settings")).ok.clientId, "");
  });
});
