// Screenshots of the Settings page with each of its sections open, at 1180 x 760 and 900 x 600, dark and
// light. Not a test; run by hand:
//   dbus-run-session -- node tools/settings_shots.mjs OUT_DIR
import { execFile } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { promisify } from "node:util";

import { startFakeTwitch } from "../lib/fake_twitch.mjs";
import { launch, sleep, startDisplay, waitFor } from "../lib/harness.mjs";
import { bodyText, click, text } from "../lib/page.mjs";

const run = promisify(execFile);
const out = path.resolve(process.argv[2] ?? "shots");
fs.mkdirSync(out, { recursive: true });

const SIZES = [
  [1180, 760],
  [900, 600],
];

const display = await startDisplay();
const twitch = await startFakeTwitch(["--device-interval", "1"]);
const app = await launch({ display: display.display, env: twitch.env });
const s = app.session;
const waitText = (what) => waitFor(`"${what}"`, async () => (await bodyText(s)).includes(what), 60000);

// Opens only the section titled `title` (none for null) and brings `anchor` (a selector) to the top.
async function show(title, anchor) {
  await s.execute(
    `const [title, anchor] = arguments;
     for (const d of document.querySelectorAll("details")) d.open = d.querySelector("summary").textContent.includes(title ?? "\\u0000");
     const el = anchor ? document.querySelector(anchor) : null;
     (el ?? document.querySelector(".page-head")).scrollIntoView({ block: "start" });`,
    [title, anchor],
  );
}

async function shoot(name, title, anchor) {
  for (const [width, height] of SIZES) {
    await s.setWindowRect({ width, height });
    await waitFor("the size", async () => (await s.execute("return window.innerWidth")) === width);
    for (const theme of ["dark", "light"]) {
      await s.execute("document.documentElement.setAttribute('data-theme', arguments[0])", [theme]);
      await show(title, anchor);
      await sleep(500);
      const file = path.join(out, `${name}-${width}x${height}-${theme}.png`);
      fs.writeFileSync(file, await app.windowScreenshot());
      console.log(file);
    }
  }
}

try {
  const settings = (await app.invoke("get_settings")).ok;
  await app.invoke("save_settings", { settings: { ...settings, clientId: "e2e-client-id", accountMode: "bot" } });
  await app.invoke("start_device_login", { scopes: ["chat:read"] });
  await waitFor("the sign-in", async () => (await app.invoke("get_settings")).ok.botLogin === "twitchdev");
  await app.invoke("complete_setup");
  await app.invoke("connect_bot");
  await s.refresh();
  await waitFor("the dashboard", async () => (await text(s, ".page-head h1")) === "Dashboard");
  await click(s, "Settings");
  await waitText("Ad break triggers");
  await sleep(800);
  await shoot("settings-1-twitch-app", null, null);
  await shoot("settings-2-streamelements", "StreamElements Import", "details:nth-of-type(1)");
  // A small export chosen through the dialog's test answer shows the preview's check lists.
  const dir = fs.mkdtempSync(path.join(app.dirs.root, "se-"));
  fs.writeFileSync(path.join(dir, "custom-commands.json"), JSON.stringify([
    { _id: "c1", command: "discord", reply: "Join the Discord: https://discord.gg/example", enabled: true },
    { _id: "c2", command: "lurk", reply: "{user} is lurking in the shadows. Enjoy!", enabled: true },
    { _id: "c3", command: "socials", reply: "Follow on every platform — links in the panels below.", enabled: true },
  ]));
  fs.writeFileSync(path.join(dir, "timers.json"), JSON.stringify([
    { _id: "t1", name: "Hydrate", message: "Drink some water!", enabled: true, online: { enabled: true, interval: 15 } },
  ]));
  fs.writeFileSync(path.join(dir, "variables.json"), JSON.stringify([{ _id: "v1", name: "${title}", value: "Speedrun" }]));
  const zipPath = path.join(app.dirs.root, "se.zip");
  await run("zip", ["-j", "-q", zipPath, ...["custom-commands.json", "timers.json", "variables.json"].map((f) => path.join(dir, f))]);
  await show("StreamElements Import", null);
  app.answerDialog("open", zipPath);
  await click(s, "Choose ZIP");
  await waitText("Commands (3)");
  await shoot("settings-2b-streamelements-preview", "StreamElements Import", "details:nth-of-type(1)");
  await shoot("settings-3-streamdeck", "Stream Deck", "details:nth-of-type(2)");
  await shoot("settings-4-backup", "Backup & restore", "details:nth-of-type(3)");
  await shoot("settings-5-reset", "Reset", "details:nth-of-type(4)");
  await click(s, "Reset Wavelark…");
  await click(s, "Continue");
  await shoot("settings-6-reset-confirm", "Reset", "details:nth-of-type(4)");
} finally {
  await app.stop();
  await twitch.stop();
  await display.stop();
}
