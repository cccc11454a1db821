// The stand-alone fake Twitch for a suite: started once, its addresses handed to the program through
// the environment (the WAVELARK_TWITCH_* variables and the test CA).
import { spawn } from "node:child_process";
import { once } from "node:events";
import path from "node:path";
import readline from "node:readline";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
export const FAKE_TWITCH_BIN =
  process.env.WAVELARK_FAKE_TWITCH ?? path.resolve(here, "../../../build/tests/fakes/fake_twitch");

// The fake answers each control line on its standard input with one JSON line, in order.
export async function startFakeTwitch(args = ["--device-interval", "1"]) {
  const proc = spawn(FAKE_TWITCH_BIN, args, { stdio: ["pipe", "pipe", "inherit"] });
  const lines = readline.createInterface({ input: proc.stdout });
  const waiting = [];
  let ready;
  const first = new Promise((resolve) => (ready = resolve));
  lines.on("line", (line) => {
    if (ready) {
      ready(line);
      ready = null;
    } else waiting.shift()?.(JSON.parse(line));
  });
  const exited = once(proc, "exit").then(([code]) => {
    throw new Error(`fake Twitch ended with ${code}`);
  });
  const info = JSON.parse(await Promise.race([first, exited]));
  return {
    env: info.env,
    httpsPort: info.httpsPort,
    ircPort: info.ircPort,
    // "irc_send <line>", "irc_received", "irc_connections", "requests <path>"
    control(command) {
      const answer = new Promise((resolve) => waiting.push(resolve));
      proc.stdin.write(`${command}\n`);
      return Promise.race([answer, exited]);
    },
    async stop() {
      proc.kill("SIGTERM");
      await once(proc, "exit").catch(() => {});
    },
  };
}
