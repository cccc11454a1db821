// Screenshots of every record editor (with a refusal shown, so its footer is seen at its tallest) and of
// Settings, at 1180 x 760 and 900 x 600, dark and light. Not a test; run by hand:
//   dbus-run-session -- sh -c 'echo "" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; \
//     node tools/editor_shots.mjs OUT_DIR'
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { launch, sleep, startDisplay, waitFor } from "../lib/harness.mjs";
import { bodyText, fill, press, typeKeys } from "../lib/page.mjs";
import { automation, command, giveaway, ok, setupDone, timer } from "../lib/records.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const CARD = path.resolve(here, "../../overlay/page/fixtures/greenscreen.png");
const out = path.resolve(process.argv[2] ?? "shots");
fs.mkdirSync(out, { recursive: true });

const SIZES = [
  [1180, 760],
  [900, 600],
];

const display = await startDisplay();
const app = await launch({ display: display.display, prepare: setupDone });
const s = app.session;
const see = (what) => waitFor(`"${what}"`, async () => (await bodyText(s)).includes(what), 60000);
const dialogOpen = () => s.execute("return !!document.querySelector('[role=dialog]')");

async function size(width, height) {
  await s.setWindowRect({ width, height });
  await waitFor("the size", async () => (await s.execute("return innerWidth")) === width);
}

async function photograph(name) {
  for (const theme of ["dark", "light"]) {
    await s.execute("document.documentElement.setAttribute('data-theme', arguments[0])", [theme]);
    await sleep(500);
    const [w, h] = await s.execute("return [innerWidth, innerHeight]");
    const file = path.join(out, `${name}-${w}x${h}-${theme}.png`);
    fs.writeFileSync(file, await app.windowScreenshot());
    console.log(file);
  }
}

const go = async (label, heading) => {
  await s.execute(`[...document.querySelectorAll(".nav a")].find((a) => a.textContent === arguments[0]).click();`, [label]);
  await see(heading);
};
const save = () => s.execute(`[...document.querySelector("[role=dialog]").querySelectorAll("button")]
  .find((b) => b.textContent.trim() === "Save").click()`);

const EDITORS = [
  ["commands", "Commands", "Chat triggers like !discord", "New command", () => typeKeys(s, "Global cooldown (sec)", "2.5")],
  ["timers", "Timers", "Automatic chat messages", "New timer", () => typeKeys(s, "Interval (minutes)", "1.5")],
  ["giveaways", "Giveaways", "Link an entry command", "New giveaway", () => typeKeys(s, "Number of winners", "1.5")],
  ["automations", "Automations", "When something happens", "New automation", () => s.execute(`
      const bridge = window.__WAVELARK__, invoke = bridge.invoke.bind(bridge);
      bridge.invoke = (cmd, args) => cmd === "upsert_automation"
        ? Promise.reject("The database is busy with other work, so nothing was changed. Try again in a moment.")
        : invoke(cmd, args);`)],
  ["variables", "Variables", "Named values for commands", "New variable", async () => {}],
  ["media", "Media", "Sounds, GIFs, images", null, async () => {
    await fill(s, "Make a color transparent on the overlay", true).catch(() => {});
    await fill(s, "Name", "");
  }],
];

try {
  await ok(app, "upsert_command", { cmd: command("discord") });
  await ok(app, "upsert_timer", { timer: timer("Hydrate") });
  await ok(app, "upsert_giveaway", { gw: giveaway("Key drop") });
  await ok(app, "upsert_automation", { auto: automation("Thanks for subs") });
  app.answerDialog("open", CARD);
  await go("Media", "Sounds, GIFs, images");
  await press(s, "Add media file");
  await waitFor("the clip's editor", dialogOpen);
  await press(s, "Cancel", { inDialog: true });

  for (const [width, height] of SIZES) {
    await size(width, height);
    for (const [name, page, heading, button, breakIt] of EDITORS) {
      await go(page, heading);
      if (button) await press(s, button);
      else await s.execute(`[...document.querySelectorAll(".media-row button")].find((b) => b.textContent === "Edit").click()`);
      await waitFor("the editor", dialogOpen);
      await photograph(`editor-${name}`);
      await breakIt();
      await save();
      await sleep(500);
      await photograph(`editor-${name}-refused`);
      await s.execute("location.reload()");
      await waitFor("the page back", () => s.execute("return !!window.__WAVELARK__ && !!document.querySelector('.nav')"));
    }
    await go("Media", "Sounds, GIFs, images");
    await photograph("page-media");
    await go("Commands", "Chat triggers like !discord");
    await photograph("page-commands");
    await go("Settings", "Twitch connection");
    await photograph("settings-top");
    await s.execute(`for (const d of document.querySelectorAll("details")) d.open = true;
      document.querySelector(".main").scrollTop = 1e6;`);
    await photograph("settings-bottom");
  }
} finally {
  await app.stop();
  await display.stop();
}
