// The editors and messages in the real window at its smallest size: a drag that ends outside a dialog keeps
// it, Save stays reachable with an error shown, number fields refuse fractions before anything is sent, and
// the reason the overlay is down stands where its address would.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";

import { launch, startDisplay, waitFor } from "../lib/harness.mjs";
import { bodyText, clickSave, drag, field, fill, navigate, openEditor, press, typeKeys } from "../lib/page.mjs";
import { ok, setupDone } from "../lib/records.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const CARD = path.resolve(here, "../../overlay/page/fixtures/card.png");

describe("dialogs at 900 x 600", () => {
  let display, app, s;
  const see = (what) => waitFor(`"${what}" on the page`, async () => (await bodyText(s)).includes(what));
  const dialogOpen = () => s.execute("return !!document.querySelector('[role=dialog]')");
  const dialogText = () => s.execute("return document.querySelector('[role=dialog]')?.innerText ?? null");
  const go = async (label, heading) => {
    await navigate(s, label);
    await see(heading);
  };
  // Where Save and the error line are, against the window's own height.
  const footer = () => s.execute(`
    const dialog = document.querySelector("[role=dialog]");
    const save = [...dialog.querySelectorAll("button")].find((b) => b.textContent.trim() === "Save");
    const error = dialog.querySelector(".modal-error");
    const box = (e) => e && e.getBoundingClientRect();
    const inside = (r) => !!r && r.top >= 0 && r.bottom <= window.innerHeight && r.left >= 0 && r.right <= window.innerWidth;
    return { save: inside(box(save)), error: error ? error.innerText : null, errorShown: inside(box(error)),
             height: window.innerHeight };`);

  // A second writer on the database (the sqlite3 shell) inside a write transaction, until released.
  let locker = null;
  const holdWriteLock = async () => {
    locker = spawn("sqlite3", [path.join(app.dirs.data, "Wavelark", "wavelark.db")], { stdio: ["pipe", "pipe", "inherit"] });
    let out = "";
    locker.stdout.on("data", (d) => (out += d));
    locker.stdin.write("BEGIN IMMEDIATE;\nSELECT 'locked';\n");
    await waitFor("the write lock", async () => out.includes("locked"));
  };
  const releaseWriteLock = async () => {
    if (!locker) return;
    const done = new Promise((resolve) => locker.on("exit", resolve));
    locker.stdin.end("ROLLBACK;\n");
    await done;
    locker = null;
  };

  before(async () => {
    display = await startDisplay();
    app = await launch({ display: display.display, prepare: setupDone });
    s = app.session;
    await s.setWindowRect({ width: 900, height: 600 });
    await waitFor("900 x 600", async () => (await s.execute("return [innerWidth, innerHeight].join()")) === "900,600");
    // One clip, so that the media editor can be opened.
    app.answerDialog("open", CARD);
    await go("Media", "Sounds, GIFs, images");
    await press(s, "Add media file");
    await waitFor("the clip's editor", dialogOpen);
    await press(s, "Cancel", { inDialog: true });
  });
  after(async () => {
    await releaseWriteLock();
    await app?.stop();
    await display?.stop();
  });

  test("a drag from a field to outside the dialog keeps the dialog and its text", async () => {
    await go("Commands", "Chat triggers like !discord");
    await press(s, "New command");
    await typeKeys(s, "Name (without !)", "keepme");
    const name = await field(s, "Name (without !)");
    // Selecting the text with the mouse and letting go over the dimmed backdrop, left of the box.
    const left = await s.execute("return arguments[0].getBoundingClientRect().left", [name]);
    await drag(s, name, -Math.round(left) + 10, 0, { steps: 8 });
    assert.equal(await dialogOpen(), true);
    assert.equal(await s.execute("return arguments[0].value", [await field(s, "Name (without !)")]), "keepme");
    await press(s, "Cancel", { inDialog: true });
    await waitFor("the dialog to close", async () => !(await dialogOpen()));
  });

  // Each editor with a refusal shown (a fraction where a whole number belongs, or the core's own refusal):
  // Save and the refusal are both inside the window.
  const editors = [
    ["Commands", "Chat triggers like !discord", "New command", async () => typeKeys(s, "Global cooldown (sec)", "2.5")],
    ["Timers", "Automatic chat messages", "New timer", async () => typeKeys(s, "Interval (minutes)", "1.5")],
    ["Giveaways", "Link an entry command", "New giveaway", async () => typeKeys(s, "Number of winners", "1.5")],
    // Nothing in this editor is refused by the page, so the core refuses: another program holds the
    // database's write lock past the wait for it.
    ["Automations", "When something happens", "New automation", async () => holdWriteLock()],
    ["Variables", "Named values for commands", "New variable", async () => {}],
    ["Media", "Sounds, GIFs, images", null, async () => fill(s, "Name", "")],
  ];
  for (const [page, heading, button, breakIt] of editors) {
    test(`${page}: Save and the error line stay inside the window`, async () => {
      await go(page, heading);
      await openEditor(s, button);
      await breakIt();
      await clickSave(s);
      const where = await waitFor("an error line or a closed dialog", async () => {
        if (!(await dialogOpen())) return { closed: true };
        const f = await footer();
        return f.error ? f : null;
      });
      await releaseWriteLock();
      assert.ok(!where.closed, `${page}: the editor saved instead of refusing`);
      assert.equal(where.save, true, `${page}: Save outside the window (${JSON.stringify(where)})`);
      assert.equal(where.errorShown, true, `${page}: the error outside the window (${JSON.stringify(where)})`);
      assert.doesNotMatch(where.error, /`|constraint|invalid type|expected i64|line \d+ column/);
      await press(s, "Cancel", { inDialog: true });
      await waitFor("the dialog to close", async () => !(await dialogOpen()));
    });
  }

  test("a fraction is refused with a readable text before anything is sent", async () => {
    await go("Commands", "Chat triggers like !discord");
    const before = (await ok(app, "list_commands")).length;
    await press(s, "New command");
    await typeKeys(s, "Name (without !)", "fraction");
    await typeKeys(s, "User cooldown (sec)", "2.5");
    await press(s, "Save", { inDialog: true });
    await waitFor("the refusal", async () => (await dialogText())?.includes(
      "“User cooldown (sec)” takes whole numbers only: enter 3 or another whole number instead of 2.5."));
    assert.equal((await ok(app, "list_commands")).length, before);
    // The core says the same kind of thing for a fraction that reaches it another way.
    const refused = await app.invoke("upsert_command", { cmd: {
      id: "", name: "fraction", aliases: "", response: "r", enabled: true, permission: "everyone",
      globalCooldown: 2.5, userCooldown: 0, mediaId: null } });
    assert.equal(refused.err, "Only whole numbers are taken here, not 2.5. Enter a whole number.");
    await press(s, "Cancel", { inDialog: true });
  });
});
