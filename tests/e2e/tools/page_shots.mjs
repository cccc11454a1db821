// Screenshots of the record pages in the real window, each with a filled table and with its editor open,
// at 1180 x 760 and 900 x 600, dark and light. Not a test; run by hand:
//   dbus-run-session -- node tools/page_shots.mjs OUT_DIR
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { launch, sleep, startDisplay, waitFor } from "../lib/harness.mjs";
import { bodyText, clickInRow, press } from "../lib/page.mjs";
import { automation, command, giveaway, ok, setupDone, timer } from "../lib/records.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const out = path.resolve(process.argv[2] ?? "shots");
fs.mkdirSync(out, { recursive: true });
const only = process.argv[3];

const SIZES = [
  [1180, 760],
  [900, 600],
];

const display = await startDisplay();
const app = await launch({ display: display.display, prepare: setupDone });
const s = app.session;
const waitText = (what) => waitFor(`"${what}"`, async () => (await bodyText(s)).includes(what), 20000);

async function shoot(name) {
  for (const [width, height] of SIZES) {
    await s.setWindowRect({ width, height });
    await waitFor("the size", async () => (await s.execute("return window.innerWidth")) === width);
    for (const theme of ["dark", "light"]) {
      await s.execute("document.documentElement.setAttribute('data-theme', arguments[0])", [theme]);
      await sleep(500);
      const file = path.join(out, `${name}-${width}x${height}-${theme}.png`);
      fs.writeFileSync(file, await app.windowScreenshot());
      console.log(file);
    }
  }
}

async function page(label, heading) {
  await s.execute(
    `const a = [...document.querySelectorAll(".nav a")].find((e) => e.textContent === arguments[0]); a.click();`,
    [label],
  );
  await waitText(heading);
  await sleep(400);
}

try {
  const card = path.join(here, "../../overlay/page/fixtures/card.png");
  const green = path.join(here, "../../overlay/page/fixtures/greenscreen.png");
  const logo = await ok(app, "import_media", { path: card, name: "Channel logo" });
  const screen = await ok(app, "import_media", { path: green, name: "Green screen cat" });
  await ok(app, "upsert_media", { clip: { ...screen, chromaKey: "#00FF00", overlayX: 0, overlayY: 0, overlayW: 16, overlayH: 9 } });
  await ok(app, "upsert_command", { cmd: command("discord", { response: "Join us on Discord: https://discord.gg/example-invite-link — say hi in #general!", mediaId: logo.id }) });
  await ok(app, "upsert_command", { cmd: command("lurk", { permission: "sub", enabled: false }) });
  await ok(app, "upsert_command", { cmd: command("so", { response: "", permission: "mod", mediaId: screen.id }) });
  await ok(app, "upsert_timer", { timer: timer("Hydrate", { message: "Drink some water, chat! 💧 Stay hydrated during the stream." }) });
  await ok(app, "upsert_timer", { timer: timer("Socials", { intervalMins: 25, enabled: false }) });
  await ok(app, "upsert_variable", { var: { id: "", name: "discord", value: "https://discord.gg/example-invite-link" } });
  await ok(app, "upsert_variable", { var: { id: "", name: "schedule", value: "Mon, Wed, Fri at 7pm CET" } });
  const gw = await ok(app, "upsert_giveaway", { gw: giveaway("Steam key drop", { prize: "A Steam key", durationMins: 15 }) });
  await ok(app, "upsert_giveaway", { gw: giveaway("Merch", { winnerCount: 2 }) });
  await ok(app, "start_giveaway", { id: gw.id });
  await ok(app, "upsert_automation", { auto: automation("Sub thanks") });
  await ok(app, "upsert_automation", { auto: automation("Ad warning", { triggerType: "ad_start", actionType: "play_media", actionPayload: logo.id }) });
  await ok(app, "upsert_automation", { auto: automation("Raid off", { triggerType: "raid", actionType: "disable_timer", actionPayload: "Hydrate", enabled: false }) });

  const pages = [
    ["Commands", "Chat triggers like", "!discord"],
    ["Timers", "Automatic chat messages", "Hydrate"],
    ["Variables", "Named values", "${discord}"],
    ["Giveaways", "Link an entry command", "Steam key drop"],
    ["Automations", "When something happens", "Sub thanks"],
    ["Media", "Sounds, GIFs, images", "Green screen cat"],
  ];
  for (const [label, heading, row] of pages) {
    if (only && only !== label) continue;
    await page(label, heading);
    await shoot(`${label.toLowerCase()}-list`);
    if (label === "Media") {
      await s.execute(`[...document.querySelectorAll(".media-row")].find((r) => r.textContent.includes(arguments[0])).querySelector("button:nth-child(2)").click();`, [row]);
    } else {
      await clickInRow(s, row, "Edit");
    }
    await waitFor("the editor", () => s.execute("return !!document.querySelector('[role=dialog]')"));
    await shoot(`${label.toLowerCase()}-editor`);
    if (label === "Media") {
      await s.execute("const m = document.querySelector('.modal'); m.scrollTop = m.scrollHeight;");
      await shoot("media-editor-end");
    }
    await press(s, "Cancel", { inDialog: true });
  }
} finally {
  await app.stop();
  await display.stop();
}
