// Test tools: the real Wavelark core with its control API (the control_api_host program), a copy of the
// plugin folder with a connection file, and a stand-in for the Stream Deck software's socket.
import { spawn } from "node:child_process";
import { cpSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { WebSocketServer } from "ws";

export const PLUGIN_DIR = join(dirname(fileURLToPath(import.meta.url)), "..", "com.wavelark.streamdeck.sdPlugin");

/** Starts the host; resolves once it serves, with its port, token, record ids and the events it emits. */
export async function startHost(args = []) {
  const bin = process.env.WAVELARK_API_HOST;
  if (!bin) throw new Error("WAVELARK_API_HOST names the control_api_host program");
  const child = spawn(bin, args, { stdio: ["pipe", "pipe", "inherit"] });
  const events = [];
  const waiters = [];
  const lines = createInterface({ input: child.stdout });
  const hello = await new Promise((resolve, reject) => {
    child.once("error", reject);
    child.once("exit", (code) => reject(new Error(`control_api_host ended early (${code})`)));
    lines.on("line", (line) => {
      const msg = JSON.parse(line);
      if (msg.port !== undefined) return resolve(msg);
      events.push(msg);
      for (const w of waiters.splice(0)) w();
    });
  });
  child.removeAllListeners("exit");
  return {
    ...hello,
    baseUrl: `http://127.0.0.1:${hello.port}`,
    events,
    /** The payloads of one event so far. */
    payloads: (name) => events.filter((e) => e.event === name).map((e) => e.payload),
    /** Waits until `count` events named `name` arrived. */
    async waitFor(name, count = 1, ms = 5000) {
      const deadline = Date.now() + ms;
      while (events.filter((e) => e.event === name).length < count) {
        if (Date.now() > deadline) throw new Error(`no ${name} event`);
        await new Promise((r) => {
          waiters.push(r);
          setTimeout(r, 100);
        });
      }
      return events.filter((e) => e.event === name).map((e) => e.payload);
    },
    async stop() {
      child.stdin.end();
      await new Promise((r) => (child.exitCode !== null ? r() : child.once("exit", r)));
    },
  };
}

/** A temporary copy of the plugin folder, as the app installs it, with a connection file. */
export function installedCopy(connection) {
  const root = mkdtempSync(join(tmpdir(), "wavelark-plugin-"));
  const dir = join(root, "com.wavelark.streamdeck.sdPlugin");
  cpSync(PLUGIN_DIR, dir, { recursive: true, filter: (src) => !src.includes("/logs") });
  const file = join(dir, "wavelark-connection.json");
  if (connection) writeConnection(file, connection);
  return { dir, file, remove: () => rmSync(root, { recursive: true, force: true }) };
}

export function writeConnection(file, { port, token, baseUrl }) {
  const body = { baseUrl: baseUrl ?? `http://127.0.0.1:${port}`, token, port };
  writeFileSync(file, JSON.stringify(body, null, 2), { mode: 0o600 });
}

/** The Stream Deck software's side of a plugin: a WebSocket the plugin registers on, and its messages. */
export async function fakeStreamDeck() {
  const wss = new WebSocketServer({ host: "127.0.0.1", port: 0 });
  await new Promise((r) => wss.once("listening", r));
  const received = [];
  let socket = null;
  let registered;
  const ready = new Promise((r) => (registered = r));
  const waiters = [];
  wss.on("connection", (ws) => {
    socket = ws;
    ws.on("message", (data) => {
      const msg = JSON.parse(data.toString());
      received.push(msg);
      if (msg.event === "registerPlugin") registered(msg);
      for (const w of waiters.splice(0)) w();
    });
  });
  return {
    port: wss.address().port,
    received,
    ready,
    send: (msg) => socket.send(JSON.stringify(msg)),
    async next(pred, ms = 10000) {
      const deadline = Date.now() + ms;
      for (;;) {
        const hit = received.find(pred);
        if (hit) {
          received.splice(received.indexOf(hit), 1);
          return hit;
        }
        if (Date.now() > deadline) throw new Error("the plugin sent nothing that matched");
        await new Promise((r) => {
          waiters.push(r);
          setTimeout(r, 100);
        });
      }
    },
    close: () => new Promise((r) => {
      for (const c of wss.clients) c.terminate();
      wss.close(r);
    }),
  };
}
