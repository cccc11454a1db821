// Screenshots of the real window for looking at the wizard and the dashboard as a user sees them: each
// screen at 1180 x 760 and 900 x 600, dark and light. Not a test; run by hand:
//   dbus-run-session -- node tools/window_shots.mjs OUT_DIR
import fs from "node:fs";
import path from "node:path";

import { startFakeTwitch } from "../lib/fake_twitch.mjs";
import { launch, sleep, startDisplay, waitFor } from "../lib/harness.mjs";
import { bodyText, click, text, type } from "../lib/page.mjs";

const out = path.resolve(process.argv[2] ?? "shots");
fs.mkdirSync(out, { recursive: true });

const SIZES = [
  [1180, 760],
  [900, 600],
];

const display = await startDisplay();
// A slow poll leaves time to photograph the code before Twitch "approves".
const twitch = await startFakeTwitch(["--device-interval", "25"]);
const app = await launch({ display: display.display, env: twitch.env });
const s = app.session;
const waitText = (what) => waitFor(`"${what}"`, async () => (await bodyText(s)).includes(what), 60000);

async function shoot(name) {
  for (const [width, height] of SIZES) {
    await s.setWindowRect({ width, height });
    await waitFor("the size", async () => (await s.execute("return window.innerWidth")) === width);
    for (const theme of ["dark", "light"]) {
      await s.execute("document.documentElement.setAttribute('data-theme', arguments[0])", [theme]);
      await sleep(700); // the card's entrance animation and the font swap
      const file = path.join(out, `${name}-${width}x${height}-${theme}.png`);
      fs.writeFileSync(file, await app.windowScreenshot());
      console.log(file);
    }
  }
}

try {
  await waitText("Let’s get Wavelark talking to Twitch.");
  await shoot("wizard-1-welcome");
  await click(s, "Walk me through getting started");
  await click(s, "A separate bot account");
  await waitText("Continue with bot setup");
  await shoot("wizard-2-account");
  await click(s, "Continue with bot setup");
  await waitText("Create the bot Twitch account");
  await type(s, "Bot username (optional reminder)", "nightowlbot");
  await shoot("wizard-3-bot-create");
  await click(s, "I have a bot account");
  await click(s, "Next");
  await waitText("Register your application");
  await shoot("wizard-4-guide-register");
  await click(s, "Next");
  await click(s, "Next");
  await waitText("Paste it here");
  await type(s, "Client ID", "e2e-client-id");
  await click(s, "Save & continue");
  await waitText("Make the bot a moderator");
  await click(s, "Next");
  await waitText("Your stream channel");
  // The fake knows one account: signing the bot in as it shows the done page's warning as well.
  await type(s, "Channel (streamer username)", "twitchdev");
  await shoot("wizard-5-channel");
  await click(s, "Connect as bot");
  await waitText("Waiting for you to authorize…");
  await shoot("wizard-6-authorize");
  await waitText("Open Wavelark");
  await shoot("wizard-7-done");
  await click(s, "Open Wavelark");
  await waitText("Connection, giveaways, and a quick peek at chat.");
  // The footer is hidden in the narrow layout, so ask the page's text directly.
  await waitFor("the bot online", async () => (await text(s, ".sidebar-footer")) === "Online · #twitchdev", 30000);
  await sleep(1000);
  for (let i = 1; i <= 12; i++) {
    const who = i % 2 ? "viewer_one" : "a_rather_long_login_name";
    await twitch.control(
      `irc_send @display-name=${who};user-id=55${i};room-id=1 :${who}!${who}@${who}.tmi.twitch.tv ` +
        `PRIVMSG #twitchdev :chat message ${i} with a little more text to wrap`,
    );
  }
  await sleep(1000);
  await shoot("dashboard-window");
} finally {
  await app.stop();
  await twitch.stop();
  await display.stop();
}
