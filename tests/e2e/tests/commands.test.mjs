// The command surface through the real bridge of the real window, against the real core and the fake
// Twitch: sign-in, the bot, records, a giveaway run from chat, media files, chat, the update check and
// the reset.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { promisify } from "node:util";

import { startFakeTwitch } from "../lib/fake_twitch.mjs";
import { launch, startDisplay, waitFor } from "../lib/harness.mjs";
import { openOverlayPage } from "../lib/overlay.mjs";

const run = promisify(execFile);

// Listens to the app's events from inside the page; recorded() reads them back in arrival order.
const EVENTS = ["status-changed", "activity-log", "giveaway-updated", "auth-success", "auth-error", "app-reset"];
async function recordEvents(app) {
  const r = await app.session.executeAsync(
    `const [names, done] = arguments;
     const W = window.__WAVELARK__;
     window.__e2eEvents = [];
     Promise.all(names.map((event) => W.invoke("plugin:event|listen", {
       event, target: { kind: "Any" },
       handler: W.transformCallback((m) => window.__e2eEvents.push({ event: m.event, payload: m.payload })),
     }))).then(() => done("ok"), (e) => done(String(e)));`,
    [EVENTS],
  );
  assert.equal(r, "ok");
  return {
    all: () => app.session.execute("return window.__e2eEvents"),
    async since(mark) {
      return (await this.all()).slice(mark);
    },
    async count() {
      return (await this.all()).length;
    },
  };
}

const viewerLine = (text, login = "viewer", id = "555") =>
  `@badge-info=;badges=;color=;display-name=${login};emotes=;id=m-${Date.now()};mod=0;room-id=141981764;` +
  `subscriber=0;tmi-sent-ts=1;turbo=0;user-id=${id};user-type= :${login}!${login}@${login}.tmi.twitch.tv ` +
  `PRIVMSG #twitchdev :${text}`;

describe("the command surface in the real window", () => {
  let display, twitch, app, events;
  before(async () => {
    display = await startDisplay();
    twitch = await startFakeTwitch(["--device-interval", "1"]);
    const feed = `https://127.0.0.1:${twitch.httpsPort}/updates/latest.json`;
    app = await launch({ display: display.display, env: { ...twitch.env, WAVELARK_UPDATE_FEED_URL: feed } });
    events = await recordEvents(app);
  });
  after(async () => {
    await app?.stop();
    await twitch?.stop();
    await display?.stop();
  });
  const ok = async (cmd, args = {}) => {
    const r = await app.invoke(cmd, args);
    assert.equal(r.err, undefined, `${cmd}: ${r.err}`);
    return r.ok;
  };
  const err = async (cmd, args = {}) => {
    const r = await app.invoke(cmd, args);
    assert.ok("err" in r, `${cmd} succeeded: ${JSON.stringify(r.ok)}`);
    return r.err;
  };
  // The answer as the page received it, as text: WebDriver's own transport does not keep key order.
  const okText = (cmd, args = {}) =>
    app.session.executeAsync(
      `const [cmd, args, done] = arguments;
       window.__WAVELARK__.invoke(cmd, args).then((v) => done(JSON.stringify(v)), (e) => done("ERROR " + e));`,
      [cmd, args],
    );
  const sent = async () => (await twitch.control("irc_received")).filter((l) => l.startsWith("PRIVMSG #twitchdev :"));

  test("sign-in through the commands, then the bot connects", async () => {
    assert.equal(await err("start_streamer_ads_login"),
      "Add your Twitch Client ID in Settings first (from dev.twitch.tv).");
    const settings = await ok("get_settings");
    await ok("save_settings", { settings: { ...settings, clientId: "e2e-client" } });
    assert.equal(await err("start_streamer_ads_login"), "Set your channel (streamer username) first.");

    const code = await okText("start_device_login", { scopes: ["chat:read", "chat:edit"] });
    assert.match(code, /^\{"userCode":"[^"]+","verificationUri":"https:[^"]+","interval":1,"expiresIn":\d+\}$/);
    const signedIn = await waitFor("auth-success", async () =>
      (await events.all()).find((e) => e.event === "auth-success"));
    assert.equal(signedIn.payload.login, "twitchdev");
    assert.equal((await ok("get_settings")).channel, "twitchdev");

    const mark = await events.count();
    assert.equal(await ok("connect_bot"), null);
    const up = await waitFor("the bot connected", async () =>
      (await events.since(mark)).find((e) => e.event === "status-changed" && e.payload.connected));
    assert.equal(up.payload.channel, "twitchdev");
    // Twitch gives a channel's chat only to clients in it: the viewers' lines below wait for the join. The
    // fake marks the join in the step that records the JOIN, before any later irc_send runs.
    await waitFor("the JOIN", async () => (await twitch.control("irc_received")).includes("JOIN #twitchdev"));
  });

  test("a command is saved, listed, refused as a duplicate and deleted", async () => {
    const cmd = { id: "", name: "!Hello", aliases: "hi", response: "Hello ${user}!", enabled: true,
      permission: "everyone", globalCooldown: 0, userCooldown: 0, mediaId: null };
    const stored = await ok("upsert_command", { cmd });
    assert.equal(stored.name, "hello");
    assert.deepEqual((await ok("list_commands")).map((c) => c.id), [stored.id]);
    assert.equal(await err("upsert_command", { cmd: { ...cmd, name: "HELLO" } }),
      "A command named “hello” already exists. Choose another name, or edit the existing command.");

    await twitch.control(`irc_send ${viewerLine("!hi")}`);
    await waitFor("the answer in chat", async () => (await sent()).includes("PRIVMSG #twitchdev :Hello viewer!"));

    assert.equal(await ok("delete_command", { id: stored.id }), null);
    assert.deepEqual(await ok("list_commands"), []);
  });

  test("a giveaway is started, entered from chat and drawn with its announcement", async () => {
    // No duration: the draw is the test's. A duration of 0 would let the scheduler's next pass draw the run
    // as soon as the entry is in, racing the steps below.
    const gw = await ok("upsert_giveaway", { gw: { id: "", title: "Key drop", prize: "a game key",
      entryCommand: "!enter", drawCommand: "", durationMins: null, winnerCount: 1, eligibility: "everyone",
      excludeMods: false, confirmEntry: false, announceTemplate: "Congratulations ${winner}, you won ${prize}!",
      enabled: true } });
    const mark = await events.count();
    assert.equal(await ok("start_giveaway", { id: gw.id }), null);
    await twitch.control(`irc_send ${viewerLine("!enter", "lucky", "777")}`);
    await waitFor("the entry", async () => (await ok("get_active_giveaway"))?.entryCount === 1);

    const winners = await ok("draw_giveaway");
    assert.deepEqual(winners.map((w) => w.login), ["lucky"]);
    await waitFor("the announcement in chat", async () =>
      (await sent()).includes("PRIVMSG #twitchdev :Congratulations @lucky, you won a game key!"));
    const seen = (await events.since(mark)).filter((e) => e.event !== "status-changed");
    const giveawayLog = seen.filter((e) => e.event === "activity-log" && e.payload.kind === "giveaway")
      .map((e) => e.payload.detail);
    assert.deepEqual(giveawayLog, ["Started", "lucky entered", "Winner(s): @lucky"]);
    assert.ok(seen.filter((e) => e.event === "giveaway-updated").length >= 2);
    assert.equal(await ok("get_active_giveaway"), null);
    assert.equal((await ok("list_giveaway_history", { limit: 50 })).length, 1);
  });

  test("a media file is imported, test-played and deleted with its file", async () => {
    const source = path.join(app.dirs.root, "Wave.PNG");
    fs.writeFileSync(source, Buffer.from("89504e470d0a1a0a0000000d49484452", "hex"));
    const clip = await ok("import_media", { path: source, name: null });
    assert.equal(clip.mediaType, "image");
    assert.equal(clip.fileName, `${clip.id}.png`);
    const stored = path.join(app.dirs.data, "Wavelark", "media", clip.fileName);
    assert.ok(fs.existsSync(stored));

    assert.deepEqual(await app.invoke("test_media", { id: clip.id }), {
      err: "No overlay page is connected. Add the browser source in OBS first.",
    });
    const overlay = await openOverlayPage(app);
    try {
      const mark = await events.count();
      // The page's socket is open on its side a moment before the server counts it.
      await waitFor("a test play to be accepted", async () => !(await app.invoke("test_media", { id: clip.id })).err);
      const played = (await events.since(mark)).find((e) => e.event === "activity-log");
      assert.equal(played.payload.detail, "Test played image on overlay");
      await overlay.waitForFrame("the play on the overlay page", (f) => f.url === `/media/${clip.fileName}`);
    } finally {
      await overlay.close();
    }

    assert.equal(await ok("delete_media", { id: clip.id }), null);
    assert.equal(fs.existsSync(stored), false);
    assert.deepEqual(await ok("list_media"), []);
  });

  test("chat from the window is queued and logged; without a bot it is refused", async () => {
    const mark = await events.count();
    assert.equal(await ok("send_chat", { message: "  hello from the window  " }), null);
    await waitFor("the line in chat", async () => (await sent()).includes("PRIVMSG #twitchdev :hello from the window"));
    const logged = (await events.since(mark)).find((e) => e.event === "activity-log");
    assert.deepEqual([logged.payload.title, logged.payload.detail], ["Bot message", "hello from the window"]);

    assert.equal(await ok("disconnect_bot"), null);
    await waitFor("the bot stopped", async () => (await ok("get_status")).connected === false);
    assert.equal(await err("send_chat", { message: "anyone?" }), "Bot is not connected.");
  });

  test("the update check reads the feed over HTTPS", async () => {
    await twitch.control(`reply GET /updates/latest.json 200 {"version":"v0.2.0","notes":"Faster."}`);
    const check = await ok("check_for_update");
    assert.deepEqual(check, { currentVersion: "0.1.8", latestVersion: "0.2.0", updateAvailable: true,
      dismissed: false, downloadUrl: check.downloadUrl, notes: "Faster." });
    assert.match(check.downloadUrl, /^https:\/\//);
    await twitch.control(`reply GET /updates/latest.json 404 {}`);
    assert.match(await err("check_for_update"), /^Update check failed: /);
  });

  test("reset empties everything, in order, and forgets the tokens", async () => {
    const media = path.join(app.dirs.data, "Wavelark", "media");
    fs.mkdirSync(path.join(media, "keep"), { recursive: true });
    fs.writeFileSync(path.join(media, "stray.bin"), "x");
    const lookup = async () =>
      (await run("secret-tool", ["lookup", "service", "Wavelark", "account", "twitch_access_token"])
        .catch((e) => ({ stdout: e.stdout ?? "" }))).stdout;
    assert.notEqual(await lookup(), "", "the sign-in stored a token");

    const mark = await events.count();
    assert.equal(await ok("reset_app"), null);
    const order = (await events.since(mark)).map((e) => e.event).filter((n) => n === "status-changed" || n === "app-reset");
    assert.deepEqual(order.slice(-2), ["status-changed", "app-reset"]);
    assert.equal(await lookup(), "");
    assert.deepEqual(fs.readdirSync(media), ["keep"]);
    for (const list of ["list_commands", "list_timers", "list_giveaways", "list_automations", "list_variables"])
      assert.deepEqual(await ok(list), [], list);
    assert.equal((await ok("get_settings")).clientId, "");
  });
});
