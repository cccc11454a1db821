// A locked login keyring whose unlock prompt stays open: the window paints and lists records at once, says
// the keychain is being checked, and once the prompt is dismissed names the locked keyring with what to do
// (never "Not logged in"). The keyring is a fake Secret Service on a session bus of this suite's own.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { once } from "node:events";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";

import { launch, startDisplay, waitFor } from "../lib/harness.mjs";
import { bodyText, navigate } from "../lib/page.mjs";
import { command, ok } from "../lib/records.mjs";
import { execFile } from "node:child_process";
import { promisify } from "node:util";

const run = promisify(execFile);
const here = path.dirname(fileURLToPath(import.meta.url));
const FAKE_SECRETS =
  process.env.WAVELARK_FAKE_SECRET_SERVICE ?? path.resolve(here, "../../../build/tests/fakes/fake_secret_service");

// Reads a child's stdout line by line into `lines`.
function collect(proc, lines) {
  let rest = "";
  proc.stdout.on("data", (chunk) => {
    rest += chunk;
    const parts = rest.split("\n");
    rest = parts.pop();
    lines.push(...parts);
  });
}

async function privateBus() {
  const proc = spawn("dbus-daemon", ["--session", "--nofork", "--print-address=1"], { stdio: ["ignore", "pipe", "ignore"] });
  const lines = [];
  collect(proc, lines);
  const address = await waitFor("the bus address", () => lines[0]);
  return {
    address,
    async stop() {
      proc.kill("SIGTERM");
      await once(proc, "exit").catch(() => {});
    },
  };
}

describe("a locked keyring with its unlock prompt open", () => {
  let display, bus, keyring, app, s;
  const said = [];
  const see = (what) => waitFor(`"${what}" on the page`, async () => (await bodyText(s)).includes(what));

  before(async () => {
    display = await startDisplay();
    bus = await privateBus();
    keyring = spawn(FAKE_SECRETS, ["twitch_access_token", "twitch_refresh_token", "twitch_ads_access_token"], {
      env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus.address },
      stdio: ["ignore", "pipe", "inherit"],
    });
    collect(keyring, said);
    await waitFor("the keyring on the bus", () => said.includes("ready"));
    // Set up and signed in before: the auto-connect asks the keychain for the token at once.
    app = await launch({
      display: display.display,
      env: { DBUS_SESSION_BUS_ADDRESS: bus.address },
      prepare: async (dirs) => {
        await run("sqlite3", [path.join(dirs.data, "Wavelark", "wavelark.db"),
          "INSERT OR REPLACE INTO settings VALUES ('setup_complete', '1'), ('channel', 'twitchdev'), " +
          "('client_id', 'e2e-client'), ('bot_login', 'twitchdev');"]);
      },
    });
    s = app.session;
  });
  after(async () => {
    await app?.stop();
    keyring?.kill("SIGTERM");
    await bus?.stop();
    await display?.stop();
  });

  test("the dashboard and a command list are painted while the prompt is open", async () => {
    const shown = Date.now();
    await see("Dashboard");
    const dashboard = Date.now() - shown;
    await ok(app, "upsert_command", { cmd: command("lurk") });
    await navigate(s, "Commands");
    await see("!lurk");
    const list = Date.now() - shown;
    await waitFor("the unlock prompt", () => said.includes("prompt"));
    assert.ok(!said.includes("dismissed"));
    console.log(`painted ${dashboard} ms and listed ${list} ms after the window appeared, with the prompt open`);
    // Both before the keychain's own ten-second limit could have answered for it.
    assert.ok(list < 10000, `${list} ms`);

    await navigate(s, "Settings");
    await see("Twitch sign-in: checking the keychain…");
    assert.ok(!(await bodyText(s)).includes("Not logged in"));
  });

  test("a dismissed prompt is named as a locked keyring with what to do, and Retry", async () => {
    keyring.kill("SIGUSR1");
    // Read on the sign-in's keychain line itself: the status banner may say the same words first (the
    // auto-connect's error). On a loaded machine the keychain's own ten-second limit may pass before the
    // prompt is dismissed: the line then says it did not answer, and Retry asks again (every later prompt
    // is dismissed at once).
    const locked = "The keychain is locked. Unlock your login keyring";
    const line = () => s.execute(`return document.querySelector(".keychain-line")?.textContent ?? ""`);
    await waitFor("the keychain's answer beside the sign-in", async () => {
      const said = await line();
      return said.includes(locked) || said.includes("The keychain did not answer");
    });
    if (!(await line()).includes(locked)) await s.execute(`document.querySelector(".keychain-line button").click()`);
    await waitFor("the locked keyring beside the sign-in", async () => (await line()).includes(locked));
    const retry = await s.execute(`return [...document.querySelectorAll(".keychain-line button")].map((b) => b.textContent)`);
    assert.deepEqual(retry, ["Retry"]);
    const connect = await app.invoke("connect_bot");
    assert.match(connect.err ?? "", /keychain is locked|keychain did not answer/);
    assert.doesNotMatch(connect.err ?? "", /Not logged in/);
    // Retry asks again: still locked, still said so.
    await s.execute(`document.querySelector(".keychain-line button").click()`);
    await waitFor("the locked keyring beside the sign-in again", async () => (await line()).includes(locked));
  });
});
