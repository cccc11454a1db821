// Screenshots of the built front end in headless Chromium with a stand-in bridge, for screens the real
// core cannot fill yet (a connected bot, live chat, an activity feed, a running giveaway, an update).
// Not a test; run by hand after building the front end:
//   node tools/static_shots.mjs OUT_DIR
import { execFile } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";

// Chromium fetches from this process's server, so it must not block the event loop.
const run = promisify(execFile);

const here = path.dirname(fileURLToPath(import.meta.url));
const dist = path.resolve(here, "../../../frontend/dist");
const out = path.resolve(process.argv[2] ?? "shots");
fs.mkdirSync(out, { recursive: true });

// The stand-in bridge: canned answers, then a burst of events once the dashboard listens.
const fakeBridge = `
(() => {
  const q = new URLSearchParams(location.search);
  const theme = q.get("theme") || "dark";
  const scene = q.get("scene") || "dashboard";
  // "dashboard-end": the same page scrolled to its end.
  localStorage.setItem("Wavelark-theme", theme);
  document.documentElement.setAttribute("data-theme", theme);
  const status = { connected: true, connecting: false, botLogin: "nightowlbot", channel: "nightowl_streams", live: true,
    lastError: null, chatLines: 45, setupComplete: true, adsListening: false, adsError: null, reconnecting: false };
  const settings = { clientId: "abc", channel: "nightowl_streams", botLogin: "nightowlbot", accountMode: "bot",
    setupComplete: true, confirmGiveawayEntry: true, timersLiveOnly: false, theme, streamDeckControlEnabled: false,
    streamDeckControlPort: 1920, streamDeckToken: "", streamerAdsAuthorized: false };
  const giveaway = { giveaway: { id: "g1", title: "Friday night sub gift with a rather long title for the panel",
    prize: "Sub", entryCommand: "!join", drawCommand: "!pickwinner" }, runId: "r", status: "open",
    startedAt: "2026-03-01T12:00:00Z", endsAt: null, entryCount: 27, winners: [] };
  const update = { currentVersion: "0.1.8", latestVersion: "0.2.0", updateAvailable: scene === "update", dismissed: false,
    downloadUrl: "https://example.com", notes: "Faster chat replies.\\nTimers can wait for chat lines.\\n<b>not bold</b>" };
  const answers = { get_status: status, get_settings: settings, get_active_giveaway: giveaway, check_for_update: update };
  const callbacks = new Map();
  const listeners = [];
  let next = 1;
  window.__WAVELARK__ = {
    invoke(cmd, args) {
      if (cmd === "plugin:event|listen") {
        listeners.push({ event: args.event, handler: args.handler });
        if (listeners.length === 5) setTimeout(burst, 50);
        return Promise.resolve(listeners.length);
      }
      return Promise.resolve(cmd in answers ? answers[cmd] : null);
    },
    transformCallback(fn) { const id = next++; callbacks.set(id, fn); return id; },
    unregisterCallback(id) { callbacks.delete(id); },
  };
  const emit = (event, payload) => {
    for (const l of listeners) if (l.event === event) callbacks.get(l.handler)?.({ event, id: 0, payload });
  };
  function burst() {
    for (let i = 1; i <= 45; i++) {
      emit("chat-message", { user: i % 3 ? "Viewer" + i : "AVeryLongDisplayNameThatGoesOnAndOn",
        message: i === 45 ? "pneumonoultramicroscopicsilicovolcanoconiosis_".repeat(4) : "hello chat, message number " + i });
    }
    const kinds = ["command", "timer", "automation", "media", "giveaway", "chat", "raid_alert"];
    kinds.forEach((kind, i) => emit("activity-log", { id: "e" + i, at: "2026-03-01T12:3" + i + ":0" + i + "Z", kind,
      title: i === 2 ? "A very long automation title that will not fit on a single line of the activity feed at all" : "!" + kind,
      detail: i === 0 ? "Replied to AVeryLongDisplayNameThatGoesOnAndOn with a response that is much too long to show" : (i === 5 ? "" : "detail for " + kind),
      path: "/" + kind + "s", entityId: "id-" + i }));
    if (scene === "dashboard-end") setTimeout(() => { document.querySelector(".main").scrollTop = 1e6; }, 200);
  }
})();
`;

const index = fs
  .readFileSync(path.join(dist, "index.html"), "utf8")
  .replace("<head>", '<head><script src="/__fake_bridge.js"></script>');

const types = { ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml", ".woff2": "font/woff2" };
const server = http.createServer((req, res) => {
  const p = decodeURIComponent(new URL(req.url, "http://x").pathname);
  if (p === "/__fake_bridge.js") {
    res.writeHead(200, { "content-type": "text/javascript" }).end(fakeBridge);
    return;
  }
  const file = path.join(dist, path.normalize(p));
  if (file.startsWith(dist + path.sep) && fs.existsSync(file) && fs.statSync(file).isFile()) {
    res.writeHead(200, { "content-type": types[path.extname(file)] ?? "application/octet-stream" });
    fs.createReadStream(file).pipe(res);
    return;
  }
  res.writeHead(200, { "content-type": "text/html" }).end(index);
});
await new Promise((r) => server.listen(0, "127.0.0.1", r));
const base = `http://127.0.0.1:${server.address().port}`;

try {
  for (const scene of (process.argv[3] ?? "dashboard,dashboard-end,update").split(",")) {
    for (const [w, h] of [
      [1180, 760],
      [900, 600],
    ]) {
      for (const theme of ["dark", "light"]) {
        const file = path.join(out, `${scene}-${w}x${h}-${theme}.png`);
        await run("chromium", [
          "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--user-data-dir=" + path.join(out, ".profile"),
          `--window-size=${w},${h}`, "--virtual-time-budget=4000", `--screenshot=${file}`,
          `${base}/?scene=${scene}&theme=${theme}`,
        ], { timeout: 60000 });
        console.log(file);
      }
    }
  }
} finally {
  server.close();
}
