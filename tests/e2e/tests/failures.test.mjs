// Start-up failures of the shell end the process with a crash record and status 0.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { promisify } from "node:util";

import { BIN, startDisplay } from "../lib/harness.mjs";

const run = promisify(execFile);

function freshEnv(extra) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), "wavelark-fail-"));
  const env = { ...process.env, HOME: path.join(root, "home"), XDG_DATA_HOME: path.join(root, "data"),
    XDG_CONFIG_HOME: path.join(root, "config"), XDG_CACHE_HOME: path.join(root, "cache"), ...extra };
  for (const d of ["home", "data", "config", "cache"]) fs.mkdirSync(path.join(root, d));
  delete env.WAYLAND_DISPLAY;
  return { root, env, dataDir: path.join(root, "data", "Wavelark") };
}

describe("start-up failures", () => {
  let display;
  before(async () => {
    display = await startDisplay();
  });
  after(async () => {
    await display?.stop();
  });

  test("without a display the shell's error becomes the crash record", async () => {
    const { env, dataDir } = freshEnv({});
    delete env.DISPLAY;
    fs.mkdirSync(dataDir);
    const r = await run(BIN, [], { env, timeout: 30000 });  // rejects on a non-zero status
    const crash = fs.readFileSync(path.join(dataDir, "crash.log"), "utf8");
    assert.match(crash, /^Wavelark panic: error while running Wavelark: cannot open the display[^\n]*\n$/);
    assert.ok(r.stderr.includes(crash.trim()));
  });

  test("a failed set-up ends the process with a crash record", async () => {
    const { env, dataDir } = freshEnv({ DISPLAY: display.display });
    fs.mkdirSync(path.join(dataDir, "wavelark.db"), { recursive: true });  // SQLite cannot open a folder
    await run(BIN, [], { env, timeout: 30000 });
    const log = fs.readFileSync(path.join(dataDir, "startup.log"), "utf8");
    assert.match(log, / db open failed: /);
    assert.doesNotMatch(log, /setup complete/);
    const crash = fs.readFileSync(path.join(dataDir, "crash.log"), "utf8");
    assert.match(crash, /^Wavelark panic: error while running Wavelark: /);
  });
});
