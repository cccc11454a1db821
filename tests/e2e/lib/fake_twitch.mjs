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

export async function startFakeTwitch(args = ["--device-interval", "1"]) {
  const proc = spawn(FAKE_TWITCH_BIN, args, { stdio: ["ignore", "pipe", "inherit"] });
  const lines = readline.createInterface({ input: proc.stdout });
  const [first] = await Promise.race([
    once(lines, "line"),
    once(proc, "exit").then(([code]) => {
      throw new Error(`fake Twitch ended with ${code} before it was ready`);
    }),
  ]);
  const info = JSON.parse(first);
  return {
    env: info.env,
    httpsPort: info.httpsPort,
    ircPort: info.ircPort,
    async stop() {
      proc.kill("SIGTERM");
      await once(proc, "exit").catch(() => {});
    },
  };
}
