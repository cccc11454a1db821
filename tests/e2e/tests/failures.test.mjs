// Start-up failures of the shell end the process with a crash record and status 1; a database that cannot
// be opened is first explained in a native box.
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import { once } from "node:events";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { promisify } from "node:util";

import { BIN, startDisplay, waitFor } from "../lib/harness.mjs";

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
    const r = await run(BIN, [], { env, timeout: 30000 }).then(
      () => assert.fail("the process reported success"),
      (e) => e,
    );
    assert.equal(r.code, 1);
    const crash = fs.readFileSync(path.join(dataDir, "crash.log"), "utf8");
    assert.match(crash, /^Wavelark panic: error while running Wavelark: cannot open the display[^\n]*\n$/);
    assert.ok(r.stderr.includes(crash.trim()));
  });

  test("a file that is not a database is explained in a native box, not ended in silence", async () => {
    const { env, dataDir } = freshEnv({ DISPLAY: display.display });
    fs.mkdirSync(dataDir, { recursive: true });
    fs.writeFileSync(path.join(dataDir, "wavelark.db"), "x".repeat(4096));
    const child = spawn(BIN, [], { env, stdio: "ignore" });
    try {
      await waitFor("the error box", async () => {
        const { stdout } = await run("xwininfo", ["-root", "-tree", "-display", display.display]);
        return stdout.includes('"Wavelark cannot open its database"');
      }, 60000);  // a start on a machine this busy can take a while; only a start that never shows it waits this long
      const log = fs.readFileSync(path.join(dataDir, "startup.log"), "utf8");
      assert.match(log, / db open failed: file is not a database/);
      assert.doesNotMatch(log, /setup complete/);
      assert.equal(fs.readFileSync(path.join(dataDir, "wavelark.db"), "utf8"), "x".repeat(4096));
    } finally {
      child.kill("SIGTERM");
      if (child.exitCode === null && child.signalCode === null) await once(child, "exit");
    }
  });
});
