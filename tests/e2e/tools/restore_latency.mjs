// How long the window takes to answer while the core restores a backup of 10,000 commands. Not a test
// (its numbers depend on the machine); run by hand:
//   dbus-run-session -- node tools/restore_latency.mjs
import { execFile } from "node:child_process";
import path from "node:path";
import { promisify } from "node:util";

import { launch, startDisplay, waitFor } from "../lib/harness.mjs";

const run = promisify(execFile);
const display = await startDisplay();
const app = await launch({ display: display.display });
try {
  const db = path.join(app.dirs.data, "Wavelark", "wavelark.db");
  await waitFor("the database", async () => (await app.invoke("get_settings")).ok !== undefined);
  await run("sqlite3", [db,
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000) " +
    "INSERT INTO commands (id, name, response) SELECT 'c' || i, 'cmd' || i, 'Response number ' || i FROM n"]);
  const file = path.join(app.dirs.root, "big.wavelark");
  const exported = await app.invoke("export_backup", { path: file });
  if (exported.err) throw new Error(exported.err);

  // From inside the page: start the restore, then ask the window a cheap question every 20 ms until it
  // ends, and keep the longest answer time. get_app_version touches nothing shared (the window's own
  // thread alone); get_status reads the settings, so it waits while the restore writes.
  for (const probe of ["get_app_version", "get_status"]) {
  await run("sqlite3", [db, "DELETE FROM commands"]);
  const result = await app.session.executeAsync(
    `const [file, probe, done] = arguments;
     const W = window.__WAVELARK__;
     let finished = false, longest = 0, asked = 0;
     const t0 = performance.now();
     W.invoke("restore_backup", { path: file, includeCommands: true, includeTimers: true, includeGiveaways: true,
       includeAutomations: true, includeVariables: true, replace: false })
       .then(() => { finished = true; }, (e) => { finished = "error: " + e; });
     (async () => {
       while (finished === false) {
         const t = performance.now();
         await W.invoke(probe, {});
         longest = Math.max(longest, performance.now() - t);
         asked += 1;
         await new Promise((r) => setTimeout(r, 20));
       }
       done({ probe, finished, longestMs: Math.round(longest), asked, restoreMs: Math.round(performance.now() - t0) });
     })();`,
    [file, probe],
  );
  console.log(JSON.stringify(result));
  }
} finally {
  await app.stop();
  await display.stop();
}
