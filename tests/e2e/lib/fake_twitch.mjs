// The stand-alone fake Twitch for a suite: started once, its addresses handed to the program through
// the environment (the WAVELARK_TWITCH_* variables and the test CA). A test steers it through
// `control(command)`, one line each (see tests/fakes/fake_twitch_main.cpp), answered with parsed JSON.
import { spawn } from "node:child_process";
import { once } from "node:events";
import path from "node:path";
import readline from "node:readline";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
export const FAKE_TWITCH_BIN =
  process.env.WAVELARK_FAKE_TWITCH ?? path.resolve(here, "../../../build/tests/fakes/fake_twitch");

export async function startFakeTwitch(args = ["--device-interval", "1"]) {
  const proc = spawn(FAKE_TWITCH_BIN, args, { stdio: ["pipe", "pipe", "inherit"] });
  const lines = readline.createInterface({ input: proc.stdout });
  const waiting = [];
  let first;
  const ready = new Promise((resolve, reject) => {
    first = resolve;
    proc.once("exit", (code) => reject(new Error(`fake Twitch ended with ${code} before it was ready`)));
  });
  lines.on("line", (line) => {
    if (first) {
      const f = first;
      first = null;
      f(line);
    } else {
      waiting.shift()?.(JSON.parse(line));
    }
  });
  const info = JSON.parse(await ready);
  // Commands are answered in order, one line each.
  const control = (command) =>
    new Promise((resolve) => {
      waiting.push(resolve);
      proc.stdin.write(command.replace(/[\r\n]/g, " ") + "\n");
    });
  return {
    env: info.env,
    httpsPort: info.httpsPort,
    ircPort: info.ircPort,
    control,
    async stop() {
      proc.stdin.end();
      proc.kill("SIGTERM");
      await once(proc, "exit").catch(() => {});
    },
  };
}
