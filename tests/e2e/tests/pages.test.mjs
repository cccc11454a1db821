// The record pages in the real window against the real core, one road each, driven like a user: real
// clicks, keys and pointer drags; native dialogs answered from the test queue; the fake Twitch for chat.
import assert from "node:assert/strict";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";

import { startFakeTwitch } from "../lib/fake_twitch.mjs";
import { launch, startDisplay, waitFor } from "../lib/harness.mjs";
import { openOverlayPage } from "../lib/overlay.mjs";
import {
  bodyText, clickInRow, drag, field, fill, focused, keys, keysWith, navigate, press, row, tableRows, typeKeys,
} from "../lib/page.mjs";
import { ok, setupDone } from "../lib/records.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const CARD = path.resolve(here, "../../overlay/page/fixtures/card.png");

const viewerLine = (text, login, id) =>
  `@badge-info=;badges=;color=;display-name=${login};emotes=;id=m-${Date.now()};mod=0;room-id=141981764;` +
  `subscriber=0;tmi-sent-ts=1;turbo=0;user-id=${id};user-type= :${login}!${login}@${login}.tmi.twitch.tv ` +
  `PRIVMSG #twitchdev :${text}`;

describe("the record pages in the real window", () => {
  let display, twitch, app, s;
  const see = (what) => waitFor(`"${what}" on the page`, async () => (await bodyText(s)).includes(what));
  const gone = (what) => waitFor(`"${what}" gone`, async () => !(await bodyText(s)).includes(what));
  const dialogOpen = () => s.execute("return !!document.querySelector('[role=dialog]')");
  const dialogText = () => s.execute("return document.querySelector('[role=dialog]')?.innerText ?? null");
  const closed = () => waitFor("the dialog to close", async () => !(await dialogOpen()));
  const go = async (label, heading) => {
    await navigate(s, label);
    await see(heading);
  };
  const cells = async (first) => (await tableRows(s)).find((r) => r[0] === first || r[0].startsWith(first));

  before(async () => {
    display = await startDisplay();
    twitch = await startFakeTwitch(["--device-interval", "1"]);
    app = await launch({ display: display.display, prepare: setupDone, env: twitch.env });
    s = app.session;
    await s.setWindowRect({ width: 1180, height: 760 });
    // A signed-in bot in the channel, for the giveaway's chat entries and the automation's chat line.
    const settings = await ok(app, "get_settings");
    await ok(app, "save_settings", { settings: { ...settings, clientId: "e2e-client" } });
    await ok(app, "start_device_login", { scopes: ["chat:read", "chat:edit"] });
    await waitFor("the sign-in", async () => (await ok(app, "get_settings")).botLogin === "twitchdev", 30000);
    await ok(app, "connect_bot");
    await waitFor("the bot connected", async () => (await ok(app, "get_status")).connected, 30000);
    // Twitch gives a channel's chat only to clients in it: the viewer's entry waits for the join.
    await waitFor("the JOIN", async () => (await twitch.control("irc_received")).includes("JOIN #twitchdev"), 30000);
  });
  after(async () => {
    await app?.stop();
    await twitch?.stop();
    await display?.stop();
  });

  test("commands: create with the keyboard, edit, copy, a duplicate refused in the dialog, switch, delete", async () => {
    await go("Commands", "Chat triggers like !discord");
    await press(s, "New command");
    assert.deepEqual(await focused(s), { tag: "input", text: "Name (without !)" });
    await keys(s, "Discord");
    await fill(s, "Chat response — use ${user}, ${channel} (optional if media is set)", "Join us at discord.gg/x");
    await fill(s, "Permission", "Subscriber+");
    await typeKeys(s, "Global cooldown (sec)", "30");
    await keys(s, "Enter");
    await closed();
    await see("!discord");
    assert.deepEqual((await cells("!discord")).slice(0, 4), ["!discord", "Join us at discord.gg/x", "—", "sub"]);

    await clickInRow(s, "!discord", "Edit");
    assert.match(await dialogText(), /^Edit command/);
    await fill(s, "Aliases (comma-separated)", "dc, disc");
    await press(s, "Save", { inDialog: true });
    await closed();

    await clickInRow(s, "!discord", "Copy");
    assert.match(await dialogText(), /^New command/);
    assert.equal(await s.execute("return arguments[0].value", [await field(s, "Name (without !)")]), "discord_copy");
    await press(s, "Save", { inDialog: true });
    await closed();
    await see("!discord_copy");

    // A second copy has the same name: the dialog stays and says which name exists.
    await clickInRow(s, "!discord", "Copy");
    await press(s, "Save", { inDialog: true });
    await waitFor("the refusal in the dialog", async () => (await dialogText())?.includes(
      "A command named “discord_copy” already exists. Choose another name, or edit the existing command."));
    await keys(s, "Escape");
    await closed();
    assert.equal((await focused(s))?.text, "Copy");

    await s.execute(`document.querySelector('[aria-label="Toggle !discord"]').click()`);
    await waitFor("the switch stored", async () =>
      (await ok(app, "list_commands")).find((c) => c.name === "discord")?.enabled === false);
    const stored = (await ok(app, "list_commands")).find((c) => c.name === "discord");
    assert.deepEqual([stored.aliases, stored.permission, stored.globalCooldown], ["dc, disc", "sub", 30]);

    await clickInRow(s, "!discord_copy", "Delete");
    await gone("!discord_copy");
    assert.deepEqual((await ok(app, "list_commands")).map((c) => c.name), ["discord"]);
  });

  test("timers: typing over the interval, a refused interval, copy under the same name, delete", async () => {
    await go("Timers", "Automatic chat messages on an interval.");
    await press(s, "New timer");
    await keys(s, "Hydrate");
    await fill(s, "Message", "Drink water!");
    await typeKeys(s, "Interval (minutes)", "-5");
    await press(s, "Save", { inDialog: true });
    await waitFor("the refusal", async () => (await dialogText())?.includes("The interval must be at least 1 minute."));
    // Select the text and type 5 over it: 5, not 15 or 1.
    await typeKeys(s, "Interval (minutes)", "5");
    await press(s, "Save", { inDialog: true });
    await closed();
    await see("Hydrate");
    assert.deepEqual((await cells("Hydrate")).slice(0, 3), ["Hydrate", "5 min", "Drink water!"]);

    await clickInRow(s, "Hydrate", "Copy");
    await press(s, "Save", { inDialog: true });
    await closed();
    await see("Hydrate (copy)");
    await clickInRow(s, "Hydrate (copy)", "Delete");
    await gone("Hydrate (copy)");
    assert.deepEqual((await ok(app, "list_timers")).map((t) => [t.name, t.intervalMins]), [["Hydrate", 5]]);
  });

  test("variables: a name typed with braces, a duplicate refused, renamed, deleted", async () => {
    await go("Variables", "Named values for commands");
    await press(s, "New variable");
    await keys(s, "${Discord}");
    await fill(s, "Value", "discord.gg/x");
    await keys(s, "Enter");
    await closed();
    await see("${discord}");
    await press(s, "New variable");
    await keys(s, "DISCORD", "Enter");
    await waitFor("the refusal", async () =>
      (await dialogText())?.includes("A variable named “discord” already exists."));
    await press(s, "Cancel", { inDialog: true });
    await clickInRow(s, "${discord}", "Edit");
    await fill(s, "Name (letters used inside ${…})", "my var");
    await press(s, "Save", { inDialog: true });
    await see("${my var}");
    await clickInRow(s, "${my var}", "Delete");
    await gone("${my var}");
  });

  test("giveaways: created, started, entered from chat, drawn, in the history; delete asks first", async () => {
    await go("Giveaways", "Link an entry command");
    await press(s, "New giveaway");
    await fill(s, "Title", "Key drop");
    await fill(s, "Prize", "a game key");
    await typeKeys(s, "Number of winners", "2");
    await press(s, "Save", { inDialog: true });
    await closed();
    await clickInRow(s, "Key drop", "Start");
    await see("Running now");
    await twitch.control(`irc_send ${viewerLine("!enter", "lucky", "777")}`);
    await see("1 entered");
    await press(s, "Pick winner now");
    await see("Winner: lucky");
    await waitFor("the history row", async () => (await tableRows(s)).some((r) => r.includes("@lucky")));
    await gone("Running now");

    app.answerDialog("message", false);
    await clickInRow(s, "Key drop", "Delete");
    await waitFor("the question", () => app.dialogAnswersLeft() === 0);
    assert.match(app.dialogsAsked().at(-1).args.message, /Key drop/);
    assert.equal((await ok(app, "list_giveaways")).length, 1);
    app.answerDialog("message", true);
    await clickInRow(s, "Key drop", "Delete");
    await waitFor("the giveaway deleted", async () => (await ok(app, "list_giveaways")).length === 0);
    await gone("@lucky");
  });

  test("automations: created, tested into chat, switched off so Test is off, deleted", async () => {
    await go("Automations", "When something happens");
    await press(s, "New automation");
    await keys(s, "Raid thanks");
    await fill(s, "When", "Raid");
    await fill(s, "Message — use ${user}", "Welcome raiders!");
    await press(s, "Save", { inDialog: true });
    await closed();
    await clickInRow(s, "Raid thanks", "Test");
    await waitFor("the chat line", async () =>
      (await twitch.control("irc_received")).includes("PRIVMSG #twitchdev :Welcome raiders!"));
    await clickInRow(s, "Raid thanks", "Edit");
    await fill(s, "Enabled", "Off");
    await press(s, "Save", { inDialog: true });
    await closed();
    await waitFor("Test off", () => s.execute(
      "return [...document.querySelectorAll('tbody tr button')].find((b) => b.textContent === 'Test')?.disabled === true"));
    await clickInRow(s, "Raid thanks", "Delete");
    await gone("Raid thanks");
  });

  test("media: imported through the native dialog, placed by pointer and keys, test-played on the overlay page", async () => {
    await go("Media", "Sounds, GIFs, images");
    app.answerDialog("open", CARD);
    await press(s, "Add media file");
    await waitFor("the editor on the new clip", async () => (await dialogText())?.startsWith("Edit media"));
    assert.equal(app.dialogsAsked().at(-1).dialog, "open");

    // Drag from the cell at column 10, row 6 to column 3, row 1.
    const grid = await s.execute("return document.querySelector('.place-grid')");
    const box = await s.elementRect(grid);
    const at = (col, row) => [Math.round(((col + 0.5) / 16) * box.width - box.width / 2),
      Math.round(((row + 0.5) / 9) * box.height - box.height / 2)];
    const [fx, fy] = at(10, 6);
    const [tx, ty] = at(3, 1);
    await drag(s, grid, tx - fx, ty - fy, { from: [fx, fy] });
    await waitFor("the new size", async () => (await dialogText()).includes("Selected: 8×6 cells."));
    await keys(s, "ArrowLeft", "ArrowLeft");
    await keysWith(s, "Shift", "ArrowDown");
    await waitFor("the keyed size", async () => (await dialogText()).includes("Selected: 8×7 cells."));
    await press(s, "Save", { inDialog: true });
    await closed();
    const [clip] = await ok(app, "list_media");
    assert.deepEqual([clip.overlayX, clip.overlayY, clip.overlayW, clip.overlayH], [1, 1, 8, 7]);
    await see("8×7 region");

    // No overlay page yet: the test play says so instead of claiming it played.
    await press(s, "Test");
    await see("No overlay page is connected. Add the browser source in OBS first.");
    const overlay = await openOverlayPage(app);
    try {
      await waitFor("the page counted", async () => {
        await press(s, "Test");
        return overlay.frames.some((f) => f.url === `/media/${clip.fileName}`);
      });
    } finally {
      await overlay.close();
    }

    app.answerDialog("message", true);
    await press(s, "Delete");
    await waitFor("the clip deleted", async () => (await ok(app, "list_media")).length === 0);
    await see("No media yet.");
  });
});
