// The overlay page as OBS's browser source shows it: Debian's Chromium (headless, through playwright-core)
// on the launch's own overlay port. Records every frame the page receives on its socket, so a test can
// wait for the play the window asked for.
import fs from "node:fs";
import { chromium } from "playwright-core";

import { waitFor } from "./harness.mjs";

const CHROMIUM = ["/usr/lib/chromium/chromium", "/usr/bin/chromium"].find((p) => fs.existsSync(p));

export async function openOverlayPage(app) {
  const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true });
  const page = await browser.newPage({ viewport: { width: 1280, height: 720 } });
  const frames = [];
  let connected = false;
  page.on("websocket", (ws) => {
    connected = true;
    ws.on("framereceived", (f) => {
      try {
        frames.push(JSON.parse(typeof f.payload === "string" ? f.payload : f.payload.toString()));
      } catch {
        // not one of the server's JSON frames
      }
    });
    ws.on("close", () => (connected = false));
  });
  await page.goto(`http://127.0.0.1:${app.overlayPort}/`);
  await waitFor("the overlay page's socket", () => connected);
  return {
    page,
    frames,
    // The first received frame for which `match(frame)` holds.
    waitForFrame: (what, match) => waitFor(what, () => frames.find(match)),
    close: () => browser.close(),
  };
}
