// How long the real window takes to answer a trivial script round trip while the core works through a big
// library: while the page lists every command, and while it restores a backup of all of them. Not a test
// (its numbers depend on the machine); run by hand, with the library size (default 100,000):
//   dbus-run-session -- node tools/restore_latency.mjs [commands]
import { execFile } from "node:child_process";
import path from "node:path";
import { promisify } from "node:util";

import { launch, startDisplay, waitFor } from "../lib/harness.mjs";

const count = Number(process.argv[2] ?? 100000);
const run = promisify(execFile);
const display = await startDisplay();
const app = await launch({ display: display.display });

// From inside the page: start `command`, then ask the window `probe` every 20 ms until it ends; the
// answer times of the probe (p50, p99, longest) and how long the command took.
const during = (command, args, probe) =>
  app.session.executeAsync(
    `const [command, args, probe, done] = arguments;
     const W = window.__WAVELARK__;
     let finished = false;
     const times = [];
     const t0 = performance.now();
     W.invoke(command, args).then(
       (answer) => { finished = Array.isArray(answer) ? answer.length + " rows" : true; },
       (e) => { finished = "error: " + e; });
     (async () => {
       while (finished === false) {
         const t = performance.now();
         await W.invoke(probe, {});
         times.push(performance.now() - t);
         await new Promise((r) => setTimeout(r, 20));
       }
       const commandMs = Math.round(performance.now() - t0);
       times.sort((a, b) => a - b);
       const at = (q) => (times.length ? +times[Math.min(times.length - 1, Math.floor(q * times.length))].toFixed(1) : null);
       done({ command, probe, finished, commandMs, asked: times.length, p50: at(0.5), p99: at(0.99),
              longest: times.length ? +times.at(-1).toFixed(1) : null });
     })();`,
    [command, args, probe],
  );

try {
  const db = path.join(app.dirs.data, "Wavelark", "wavelark.db");
  await waitFor("the database", async () => (await app.invoke("get_settings")).ok !== undefined);
  await run("sqlite3", [db,
    `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${count}) ` +
    "INSERT INTO commands (id, name, response) SELECT 'c' || i, 'cmd' || i, 'Response number ' || i FROM n"]);
  const file = path.join(app.dirs.root, "big.wavelark");
  const exported = await app.invoke("export_backup", { path: file });
  if (exported.err) throw new Error(exported.err);
  console.log(`${count} commands`);

  // get_app_version touches nothing shared (the window's own thread alone); get_status reads the settings.
  for (const probe of ["get_app_version", "get_status"]) {
    console.log(JSON.stringify(await during("list_commands", {}, probe)));
    await run("sqlite3", [db, "DELETE FROM commands"]);
    console.log(JSON.stringify(await during("restore_backup", {
      path: file, includeCommands: true, includeTimers: true, includeGiveaways: true, includeAutomations: true,
      includeVariables: true, replace: false }, probe)));
  }
} finally {
  await app.stop();
  await display.stop();
}
