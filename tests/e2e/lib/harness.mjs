// Starts the real wavelark under Xvfb, driven by WebKitWebDriver, with fresh XDG folders per launch.
// The D-Bus session (with an unlocked gnome-keyring) comes from run.sh, one per suite run.
//
// Each launch gets its own free overlay and control ports (app.overlayPort, app.controlPort), written
// into the fresh database before the program starts.
//
// Native dialogs: a launch has WAVELARK_AUTOMATION=1 and WAVELARK_DIALOG_ANSWERS set to a folder of its
// own, so the open dialog, the save dialog and the message box show nothing and take their answer from
// a queue this test fills beforehand:
//     app.answerDialog("open", "/tmp/clip.mp4");  // the file chosen; null for Cancel
//     app.answerDialog("save", "/tmp/backup.zip");
//     app.answerDialog("message", true);          // OK; false for Cancel
//     ...act on the page...
//     app.dialogsAsked()  // [{dialog: "message", args: {message, title, kind, buttons}}, ...] in order
// Answers are used in the order queued, one per dialog; a dialog with nothing queued (or with an answer
// queued for another kind of dialog) fails with an error, so a forgotten answer shows at once. Outside
// automation launches the variable is ignored and the dialogs are the real ones.
import { execFile, execFileSync, spawn } from "node:child_process";
import { once } from "node:events";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { after, before } from "node:test";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";

import { Session } from "./webdriver.mjs";

const run = promisify(execFile);
const here = path.dirname(fileURLToPath(import.meta.url));
export const BIN = process.env.WAVELARK_BIN ?? path.resolve(here, "../../../build/src/main/wavelark");

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function waitFor(what, fn, timeoutMs = 15000, stepMs = 100) {
  const end = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what} (last: ${last})`);
    await sleep(stepMs);
  }
}

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
    s.on("error", reject);
  });
}

// A private X display for one suite.
export async function startDisplay() {
  const proc = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"], {
    stdio: ["ignore", "ignore", "ignore", "pipe"],
  });
  let text = "";
  for await (const chunk of proc.stdio[3]) {
    text += chunk;
    if (text.includes("\n")) break;
  }
  const display = `:${text.trim()}`;
  return {
    display,
    async stop() {
      proc.kill("SIGTERM");
      await once(proc, "exit").catch(() => {});
    },
  };
}

async function nameHasOwner(name) {
  const { stdout } = await run("gdbus", [
    "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
    "--method", "org.freedesktop.DBus.NameHasOwner", name,
  ]);
  return stdout.includes("true");
}

// A tray host: the status-notifier watcher that lets the indicator report "connected".
export async function startTrayHost() {
  const proc = spawn("status-notifier-watcher", [], { stdio: "ignore" });
  await waitFor("the tray host on the bus", () => nameHasOwner("org.kde.StatusNotifierWatcher"));
  return {
    async stop() {
      proc.kill("SIGTERM");
      await once(proc, "exit").catch(() => {});
      await waitFor("the tray host to leave", async () => !(await nameHasOwner("org.kde.StatusNotifierWatcher")));
    },
  };
}

// The tray menu as a tray host sees it: the indicator's D-Bus menu, by item label.
export async function trayMenu() {
  const gdbus = async (...args) => (await run("gdbus", ["call", "--session", ...args])).stdout;
  const items = await gdbus("--dest", "org.kde.StatusNotifierWatcher", "--object-path", "/StatusNotifierWatcher",
    "--method", "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems");
  const name = items.match(/':[0-9.]+/)?.[0].slice(1);
  if (!name) return null;
  const itemPath = "/org/ayatana/NotificationItem/wavelark";
  const menuPath = (await gdbus("--dest", name, "--object-path", itemPath, "--method",
    "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", "Menu")).match(/'([^']+)'/)[1];
  const layout = await gdbus("--dest", name, "--object-path", menuPath, "--method",
    "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "['label']");
  const labels = {};
  for (const m of layout.matchAll(/<\((\d+), \{'label': <'([^']*)'>\}/g)) labels[m[2]] = Number(m[1]);
  return {
    labels,
    click: (label) => gdbus("--dest", name, "--object-path", menuPath, "--method", "com.canonical.dbusmenu.Event",
      "--", String(labels[label]), "clicked", "<0>", "0"),
    // What a host sends for a middle click on the icon.
    secondaryActivate: () => gdbus("--dest", name, "--object-path", itemPath, "--method",
      "org.kde.StatusNotifierItem.SecondaryActivate", "--", "0", "0"),
  };
}

// The wrapper WebKitWebDriver starts: runs wavelark and records its pid and exit status.
function writeWrapper(dir) {
  const file = path.join(dir, "launch-wavelark.sh");
  fs.writeFileSync(
    file,
    `#!/bin/sh
"$WAVELARK_BIN" "$@" &
child=$!
echo $child > "$WAVELARK_PID_FILE"
wait $child
echo $? > "$WAVELARK_EXIT_FILE"
`,
    { mode: 0o755 },
  );
  return file;
}

// Launches the app. `prepare(dirs)` may put files into the fresh folders first.
export async function launch({ display, prepare, env: extraEnv = {} } = {}) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), "wavelark-e2e-"));
  const dirs = {
    root,
    home: path.join(root, "home"),
    data: path.join(root, "data"),
    config: path.join(root, "config"),
    cache: path.join(root, "cache"),
    runtime: path.join(root, "run"),
    share: path.join(root, "share"),
  };
  for (const d of Object.values(dirs)) fs.mkdirSync(d, { recursive: true });
  fs.chmodSync(dirs.runtime, 0o700);
  dirs.answers = path.join(root, "dialog-answers");
  fs.mkdirSync(dirs.answers);
  const overlayPort = await freePort();
  const controlPort = await freePort();
  fs.mkdirSync(path.join(dirs.data, "Wavelark"), { recursive: true, mode: 0o700 });
  await run("sqlite3", [path.join(dirs.data, "Wavelark", "wavelark.db"),
    "CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);" +
    `INSERT OR REPLACE INTO settings VALUES ('overlay_port', '${overlayPort}'), ` +
    `('stream_deck_control_port', '${controlPort}');`]);
  if (prepare) await prepare(dirs);
  const pidFile = path.join(root, "wavelark.pid");
  const exitFile = path.join(root, "wavelark.exit");
  const port = await freePort();
  const env = {
    ...process.env,
    DISPLAY: display,
    HOME: dirs.home,
    XDG_DATA_HOME: dirs.data,
    XDG_CONFIG_HOME: dirs.config,
    XDG_CACHE_HOME: dirs.cache,
    XDG_RUNTIME_DIR: dirs.runtime,
    XDG_DATA_DIRS: `${dirs.share}:/usr/local/share:/usr/share`,
    WAVELARK_AUTOMATION: "1",
    WAVELARK_DIALOG_ANSWERS: dirs.answers,
    WAVELARK_BIN: BIN,
    WAVELARK_PID_FILE: pidFile,
    WAVELARK_EXIT_FILE: exitFile,
    ...extraEnv,
  };
  const driverLog = fs.openSync(path.join(root, "driver.log"), "w");
  const driver = spawn("WebKitWebDriver", [`--port=${port}`], { env, stdio: ["ignore", driverLog, driverLog] });
  const base = `http://127.0.0.1:${port}`;
  await waitFor("WebKitWebDriver", async () => (await fetch(`${base}/status`)).ok);
  const session = await Session.create(base, {
    "webkitgtk:browserOptions": { binary: writeWrapper(root), args: [] },
  });
  await session.setTimeouts({ script: 20000 });
  const app = new RunningApp(session, driver, dirs, pidFile, exitFile, display);
  app.env = env;
  app.overlayPort = overlayPort;
  app.controlPort = controlPort;
  await app.waitForLog("setup complete");
  await waitFor("the bridge in the page", () => app.session.execute("return !!window.__WAVELARK__"));
  return app;
}

// For a suite that shares one running program: a fresh display and the program on it before the suite's
// tests, both stopped after them. `started(app)` hands the running program to the suite.
export function appForSuite(started, options = {}) {
  let display, app;
  before(async () => {
    display = await startDisplay();
    app = await launch({ ...options, display: display.display });
    started(app);
  });
  after(async () => {
    await app?.stop();
    await display?.stop();
  });
}

export class RunningApp {
  constructor(session, driver, dirs, pidFile, exitFile, display) {
    Object.assign(this, { session, driver, dirs, pidFile, exitFile, display });
  }

  get logFile() {
    return path.join(this.dirs.data, "Wavelark", "startup.log");
  }
  startupLog() {
    try {
      return fs.readFileSync(this.logFile, "utf8");
    } catch {
      return "";
    }
  }
  // The messages of the start-up log, without their time stamps.
  logMessages() {
    return this.startupLog()
      .split("\n")
      .filter(Boolean)
      .map((l) => l.slice(l.indexOf(" ") + 1));
  }
  waitForLog(message) {
    return waitFor(`"${message}" in the start-up log`, () => this.logMessages().includes(message), 30000);
  }

  pid() {
    return Number(fs.readFileSync(this.pidFile, "utf8").trim());
  }
  exitStatus() {
    try {
      return Number(fs.readFileSync(this.exitFile, "utf8").trim());
    } catch {
      return undefined;
    }
  }
  alive() {
    try {
      process.kill(this.pid(), 0);
      return true;
    } catch {
      return false;
    }
  }

  // Queues the answer of the next native dialog of kind `dialog` ("open", "save" or "message").
  answerDialog(dialog, answer) {
    this.answerSeq = (this.answerSeq ?? 0) + 1;
    const name = path.join(this.dirs.answers, `${String(this.answerSeq).padStart(6, "0")}.json`);
    fs.writeFileSync(`${name}.part`, JSON.stringify({ dialog, answer }));
    fs.renameSync(`${name}.part`, name);  // whole, or not there yet
  }
  // The dialogs asked so far, oldest first: [{dialog, args}].
  dialogsAsked() {
    try {
      return fs.readFileSync(path.join(this.dirs.answers, "asked.jsonl"), "utf8")
        .split("\n").filter(Boolean).map((l) => JSON.parse(l));
    } catch {
      return [];
    }
  }
  // The answers queued and not yet used.
  dialogAnswersLeft() {
    return fs.readdirSync(this.dirs.answers).filter((f) => f.endsWith(".json")).length;
  }

  // Calls the page's bridge: {ok: value} or {err: text}.
  invoke(cmd, args = {}) {
    return this.session.executeAsync(
      `const [cmd, args, done] = arguments;
       window.__WAVELARK__.invoke(cmd, args).then(
         (v) => done({ ok: v === undefined ? null : v }),
         (e) => done({ err: typeof e === "string" ? e : "NOT A STRING: " + String(e) }));`,
      [cmd, args],
    );
  }

  // The X window titled "Wavelark" of at least 900 x 600 that is mapped and viewable, or null.
  async viewableWindow() {
    const { stdout } = await run("xwininfo", ["-root", "-tree", "-display", this.display]);
    const ids = [...stdout.matchAll(/^\s*(0x[0-9a-f]+) "Wavelark": \(.*?\)\s+(\d+)x(\d+)/gm)]
      .filter((m) => Number(m[2]) >= 900 && Number(m[3]) >= 600)
      .map((m) => m[1]);
    for (const id of ids) {
      const info = await run("xwininfo", ["-id", id, "-display", this.display]);
      if (info.stdout.includes("IsViewable")) return id;
    }
    return null;
  }

  async windowViewable() {
    return (await this.viewableWindow()) !== null;
  }

  // The window's pixels as the X server shows them (PNG): what the user sees, whatever path the web
  // engine draws by.
  async windowScreenshot() {
    const id = await this.viewableWindow();
    if (!id) throw new Error("no viewable Wavelark window");
    return execFileSync("import", ["-display", this.display, "-window", id, "png:-"], { maxBuffer: 64 << 20 });
  }

  async stop() {
    await this.session.delete();
    try {
      if (this.alive()) process.kill(this.pid(), "SIGTERM");
      await waitFor("wavelark to end", () => !this.alive(), 10000);
    } catch {
      try {
        process.kill(this.pid(), "SIGKILL");
      } catch {}
    }
    this.driver.kill("SIGTERM");
    await once(this.driver, "exit").catch(() => {});
  }
}
