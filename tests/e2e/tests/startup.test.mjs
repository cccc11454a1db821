// The real program under Xvfb: start-up, the window, what the page shows, and how the embedded files
// are looked up.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { describe, test } from "node:test";

import { appForSuite, waitFor } from "../lib/harness.mjs";

describe("start-up and the embedded front end", () => {
  let app;
  appForSuite((started) => (app = started));

  test("the start-up log tells each step in order", async () => {
    // No tray host runs here: the log says so (after a tray host had its chance), never "tray ok".
    await app.waitForLog("no tray host (closing the window quits Wavelark)");
    const log = app.logMessages();
    assert.ok(!log.includes("tray ok"), log.join("\n"));
    const expected = ["run() starting", "setup begin", "window hooks ok", "setup complete",
      "no tray host (closing the window quits Wavelark)"];
    assert.deepEqual(log.filter((m) => expected.includes(m)), expected);
  });

  test("the window opens at 1180 x 760 and cannot shrink below 900 x 600", async () => {
    const inner = () => app.session.execute("return [window.innerWidth, window.innerHeight]");
    assert.deepEqual(await inner(), [1180, 760]);
    // A size above the minimum is taken as asked; a smaller one stops at the minimum.
    await app.session.setWindowRect({ width: 1000, height: 700 });
    await waitFor("the resize to 1000 x 700", async () => (await inner()).join() === "1000,700");
    await app.session.setWindowRect({ width: 500, height: 300 });
    await waitFor("the resize to stop at 900 x 600", async () => (await inner()).join() === "900,600");
    await app.session.setWindowRect({ width: 1180, height: 760 });
    await waitFor("the size back", async () => (await inner()).join() === "1180,760");
  });

  test("a screenshot shows the page", async () => {
    await waitFor("the front end to draw", () => app.session.execute(
      "return document.getElementById('root')?.childElementCount > 0"));
    // The X server shows the frame a moment after the page has its elements.
    let colours = 0;
    await waitFor("the page on screen", async () => {
      const png = await app.windowScreenshot();
      colours = Number(execFileSync("identify", ["-format", "%k", "png:-"], { input: png }).toString());
      return colours > 16;
    }).catch(() => {});
    assert.ok(colours > 16, `only ${colours} colours: blank page`);
  });

  test("every address that names no file gets the boot page, with the right content types", async () => {
    const result = await app.session.executeAsync(`
      const done = arguments[0];
      const get = async (p) => { const r = await fetch(p); return [r.status, r.headers.get("content-type"), await r.text()]; };
      (async () => {
        const root = await get("/");
        const script = document.querySelector('script[type="module"]')?.getAttribute("src");
        const css = document.querySelector('link[rel="stylesheet"][href^="/assets/"]')?.getAttribute("href");
        done({
          root, settings: await get("/settings?tab=1"), missing: await get("/assets/no-such-file.js"),
          script: script && (await get(script)).slice(0, 2), css: css && (await get(css)).slice(0, 2),
          logo: (await get("/logo.svg")).slice(0, 2),
        });
      })().catch((e) => done({ error: String(e) }));`);
    assert.equal(result.error, undefined, result.error);
    const [status, type, body] = result.root;
    assert.equal(status, 200);
    assert.match(type, /^text\/html/);
    assert.match(body, /<div id="root"><\/div>/);
    assert.deepEqual(result.settings, result.root);
    assert.deepEqual(result.missing, result.root);
    assert.match(result.script[1], /^text\/javascript/);
    assert.match(result.css[1], /^text\/css/);
    assert.match(result.logo[1], /^image\/svg\+xml/);
  });

  test("a reload at /settings comes back to /settings", async () => {
    await app.session.navigate("wavelark://localhost/settings");
    await app.session.refresh();
    await waitFor("the bridge after the reload", () => app.session.execute("return !!window.__WAVELARK__"));
    assert.equal(await app.session.url(), "wavelark://localhost/settings");
    assert.equal(await app.session.title(), "Wavelark");
    assert.equal(await app.session.execute("return !!document.getElementById('root')"), true);
  });

  test("the stored theme decides the first paint: only \"light\" is light", async () => {
    // The boot page alone (without the front end, which applies the saved settings later) in a
    // same-origin frame, so its inline script is what sets the theme.
    const themes = await app.session.executeAsync(`
      const done = arguments[0];
      (async () => {
        const html = (await (await fetch("/")).text())
          .replace(/<script[^>]*type="module"[^>]*>[\\s\\S]*?<\\/script>/g, "")
          .replace(/<link[^>]*>/g, "");
        const out = {};
        for (const stored of ["light", "Light", "dark", "", "sepia", null]) {
          if (stored === null) localStorage.removeItem("Wavelark-theme");
          else localStorage.setItem("Wavelark-theme", stored);
          const frame = document.createElement("iframe");
          const loaded = new Promise((r) => frame.addEventListener("load", r, { once: true }));
          frame.srcdoc = html;
          document.body.append(frame);
          await loaded;
          out[String(stored)] = frame.contentDocument.documentElement.getAttribute("data-theme");
          frame.remove();
        }
        localStorage.removeItem("Wavelark-theme");
        done(out);
      })().catch((e) => done({ error: String(e) }));`);
    assert.deepEqual(themes, { light: "light", Light: "dark", dark: "dark", "": "dark", sepia: "dark", null: "dark" });
  });

  test("the page cannot navigate away from the app or open windows", async () => {
    await app.session.navigate("wavelark://localhost/");
    await app.session.execute(`
      window.open("http://127.0.0.1:9/", "_blank");
      location.href = "http://127.0.0.1:9/elsewhere";`);
    await new Promise((r) => setTimeout(r, 500));
    assert.match(await app.session.url(), /^wavelark:\/\/localhost\//);
  });
});
