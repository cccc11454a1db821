// Screenshots of the real window for a person to look at: the dashboard, every editor (empty, then with a
// refusal shown) and Settings from top to bottom, at 1180 x 760 and 900 x 600, in both themes.
//
//   node tests/e2e/tools/screenshots.mjs OUT_DIR     (WAVELARK_BIN names another build's binary)
//
// Not a test: it asserts nothing. Run it under Xvfb as the suites do (tests/e2e/run.sh sets that up).
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { launch, startDisplay, waitFor } from "../lib/harness.mjs";
import { bodyText, clickSave, navigate, openEditor, press, typeKeys } from "../lib/page.mjs";
import { command, giveaway, ok, setupDone, timer } from "../lib/records.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const out = path.resolve(process.argv[2] ?? "screenshots");
fs.mkdirSync(out, { recursive: true });
const CARD = path.resolve(here, "../../overlay/page/fixtures/card.png");

const display = await startDisplay();
const app = await launch({ display: display.display, prepare: setupDone });
const s = app.session;
const see = (what) => waitFor(`"${what}" on the page`, async () => (await bodyText(s)).includes(what));
const dialogOpen = () => s.execute("return !!document.querySelector('[role=dialog]')");
const shot = async (name) => {
  await new Promise((r) => setTimeout(r, 350)); // animations settle
  fs.writeFileSync(path.join(out, `${name}.png`), await app.windowScreenshot());
  console.log(name);
};

try {
  await ok(app, "upsert_command", { cmd: command("discord") });
  await ok(app, "upsert_timer", { timer: timer("Socials") });
  await ok(app, "upsert_giveaway", { gw: giveaway("Key drop") });
  app.answerDialog("open", CARD);
  await navigate(s, "Media");
  await press(s, "Add media file");
  await waitFor("the clip's editor", dialogOpen);
  await press(s, "Save", { inDialog: true });
  await waitFor("the editor closed", async () => !(await dialogOpen()));

  const editors = [
    ["Commands", "Chat triggers like !discord", "New command", () => typeKeys(s, "Global cooldown (sec)", "2.5")],
    ["Timers", "Automatic chat messages", "New timer", () => typeKeys(s, "Interval (minutes)", "1.5")],
    ["Giveaways", "Link an entry command", "New giveaway", () => typeKeys(s, "Number of winners", "1.5")],
    ["Automations", "When something happens", "New automation", null],
    ["Variables", "Named values for commands", "New variable", null],
    ["Media", "Sounds, GIFs, images", null, null],
  ];
  for (const theme of ["dark", "light"]) {
    if (theme === "light") {
      // As the streamer switches it: Settings' own check box, which saves the choice.
      await navigate(s, "Settings");
      await see("Light mode");
      await s.execute(`[...document.querySelectorAll("label")].find((l) => l.textContent.trim() === "Light mode").click()`);
      await waitFor("the light theme", () => s.execute(`return document.documentElement.dataset.theme === "light"`));
    }
    for (const [w, h] of [[1180, 760], [900, 600]]) {
      await s.setWindowRect({ width: w, height: h });
      await waitFor(`${w} x ${h}`, async () => (await s.execute("return [innerWidth, innerHeight].join()")) === `${w},${h}`);
      const tag = `${theme}-${w}x${h}`;
      await navigate(s, "Dashboard");
      await shot(`${tag}-dashboard`);
      for (const [page, heading, button, breakIt] of editors) {
        await navigate(s, page);
        await see(heading);
        await shot(`${tag}-${page.toLowerCase()}`);
        await openEditor(s, button);
        await shot(`${tag}-${page.toLowerCase()}-editor`);
        if (breakIt) {
          await breakIt();
          await clickSave(s);
          await waitFor("the refusal", () => s.execute("return !!document.querySelector('[role=dialog] .modal-error')"));
          await shot(`${tag}-${page.toLowerCase()}-editor-error`);
        }
        await press(s, "Cancel", { inDialog: true });
        await waitFor("the editor closed", async () => !(await dialogOpen()));
      }
      await navigate(s, "Settings");
      await see("Settings");
      await s.execute(`document.querySelectorAll("details").forEach((d) => (d.open = true))`);
      const height = await s.execute("return document.querySelector('.main').scrollHeight");
      for (let y = 0, i = 0; y < height; y += h - 80, i++) {
        await s.execute("document.querySelector('.main').scrollTo(0, arguments[0])", [y]);
        await shot(`${tag}-settings-${i}`);
      }
      await s.execute("document.querySelector('.main').scrollTo(0, 0)");
    }
  }
} finally {
  await app.stop();
  await display.stop();
}
