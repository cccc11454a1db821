// The overlay page in headless Chromium against the real overlay server: placement on the grid, timed
// removal, chroma keying checked on pixels, always-shown images, sounds, reconnecting after a restart.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { chromium } from "playwright-core";

const HOST = process.env.OVERLAY_HOST;
const ARTIFACTS = process.env.OVERLAY_ARTIFACTS ?? join(tmpdir(), "overlay-page-artifacts");
const CHROMIUM = ["/usr/lib/chromium/chromium", "/usr/bin/chromium"].find((p) => existsSync(p));
const FIXTURES = new URL("../fixtures/", import.meta.url).pathname;
const W = 1600;
const H = 900;

/** The overlay server in its own process, fed commands on stdin. */
class Host {
  constructor(mediaDir) {
    this.proc = spawn(HOST, [mediaDir], { stdio: ["pipe", "pipe", "pipe"] });
    this.lines = [];
    this.errors = []; // what the server logs, line by line
    this.waiters = [];
    createInterface({ input: this.proc.stdout }).on("line", (l) => {
      this.lines.push(l);
      this.waiters.splice(0).forEach((w) => w());
    });
    createInterface({ input: this.proc.stderr }).on("line", (l) => {
      process.stderr.write(`host: ${l}\n`);
      this.errors.push(l);
      this.waiters.splice(0).forEach((w) => w());
    });
  }
  /** The next stderr line starting with `prefix` (earlier lines are skipped). */
  nextLogged(prefix) {
    return this.next(prefix, this.errors);
  }
  async next(prefix, lines = this.lines) {
    for (;;) {
      const i = lines.findIndex((l) => l.startsWith(prefix));
      if (i >= 0) return lines.splice(0, i + 1).pop();
      await new Promise((resolve, reject) => {
        this.waiters.push(resolve);
        setTimeout(() => reject(new Error(`host: no "${prefix}" line`)), 10_000);
      });
    }
  }
  async command(line) {
    this.proc.stdin.write(line + "\n");
    await this.next("OK");
  }
  publish(event) {
    return this.command("publish " + (typeof event === "string" ? event : JSON.stringify(event)));
  }
  async subscribers() {
    this.proc.stdin.write("count\n");
    const line = await this.next("SUBSCRIBERS");
    await this.next("OK");
    return Number(line.split(" ")[1]);
  }
  async waitSubscribers(n) {
    const until = Date.now() + 10_000;
    while ((await this.subscribers()) !== n) {
      if (Date.now() > until) throw new Error(`expected ${n} connected pages`);
      await new Promise((r) => setTimeout(r, 50));
    }
  }
  stop() {
    this.proc.stdin.end();
    this.proc.kill();
  }
}

/** A 16-bit mono PCM WAV of `ms` milliseconds of a quiet tone. */
function wav(ms) {
  const rate = 8000;
  const n = Math.round((rate * ms) / 1000);
  const b = Buffer.alloc(44 + n * 2);
  b.write("RIFF", 0);
  b.writeUInt32LE(36 + n * 2, 4);
  b.write("WAVEfmt ", 8);
  b.writeUInt32LE(16, 16);
  b.writeUInt16LE(1, 20);
  b.writeUInt16LE(1, 22);
  b.writeUInt32LE(rate, 24);
  b.writeUInt32LE(rate * 2, 28);
  b.writeUInt16LE(2, 32);
  b.writeUInt16LE(16, 34);
  b.write("data", 36);
  b.writeUInt32LE(n * 2, 40);
  for (let i = 0; i < n; i++) b.writeInt16LE(Math.round(3000 * Math.sin((i * 2 * Math.PI * 440) / rate)), 44 + i * 2);
  return b;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

describe("overlay page", { skip: !HOST || !CHROMIUM ? "needs OVERLAY_HOST and Debian's chromium" : false }, () => {
  let work, host, context, page, base;

  before(async () => {
    mkdirSync(ARTIFACTS, { recursive: true });
    work = mkdtempSync(join(tmpdir(), "wavelark-overlay-page-"));
    const media = join(work, "media");
    mkdirSync(media);
    copyFileSync(join(FIXTURES, "card.png"), join(media, "7c0e6a52-card.png"));
    copyFileSync(join(FIXTURES, "greenscreen.png"), join(media, "0d1f-green.png"));
    writeFileSync(join(media, "a11-short.wav"), wav(300));
    writeFileSync(join(media, "a12-long.wav"), wav(4000));
    host = new Host(media);
    base = `http://127.0.0.1:${(await host.next("PORT")).split(" ")[1]}/`;
    context = await chromium.launchPersistentContext(join(work, "profile"), {
      executablePath: CHROMIUM,
      headless: true,
      viewport: { width: W, height: H },
      args: [
        "--no-sandbox",
        "--disable-gpu",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--no-first-run",
        "--autoplay-policy=no-user-gesture-required",
      ],
    });
    page = context.pages()[0] ?? (await context.newPage());
    // Record what the page does with sounds (audio elements never enter the document), and when the
    // connection hint comes and goes (it may have gone by the time a loaded machine looks).
    await page.addInitScript(() => {
      window.__hint = [];
      window.__stage = []; // each timed slot: as it came, when its picture showed, when it went
      new MutationObserver((records) => {
        const on = document.body?.classList.contains("show-hint") ?? false;
        if ((window.__hint.at(-1)?.on ?? false) !== on) window.__hint.push({ on, at: performance.now() });
        for (const r of records) {
          for (const n of r.addedNodes) {
            if (!n.classList?.contains("slot") || n.parentElement?.id !== "stage") continue;
            const b = n.getBoundingClientRect();
            window.__stage.push({
              added: performance.now(), box: [b.x, b.y, b.width, b.height], id: n.id,
              alt: n.querySelector("img")?.getAttribute("alt"), images: n.parentElement.querySelectorAll("img").length,
            });
          }
          if (r.type === "attributes" && r.target.matches?.("#stage .slot .show")) {
            const s = window.__stage.find((e) => e.id === r.target.closest(".slot").id);
            if (s) s.shown ??= performance.now();
          }
          for (const n of r.removedNodes) {
            const s = window.__stage.find((e) => e.id === n.id);
            if (s) s.removed ??= performance.now();
          }
        }
      }).observe(document, { childList: true, attributes: true, subtree: true, attributeFilter: ["class"] });
      window.__media = [];
      const play = HTMLMediaElement.prototype.play;
      HTMLMediaElement.prototype.play = function () {
        const entry = { src: this.src, volume: this.volume, paused: false, ended: false, at: performance.now() };
        window.__media.push(entry);
        this.addEventListener("pause", () => (entry.paused = performance.now() - entry.at));
        this.addEventListener("ended", () => (entry.ended = true));
        return play.call(this);
      };
    });
    const outside = [];
    page.on("request", (r) => {
      if (!r.url().startsWith(base) && !r.url().startsWith("ws://127.0.0.1")) outside.push(r.url());
    });
    page.outside = outside;
    await page.goto(base);
    await host.waitSubscribers(1);
  });

  after(async () => {
    await context?.close();
    host?.stop();
    if (work) rmSync(work, { recursive: true, force: true });
  });

  test("shows the connection hint, then fades it out", async () => {
    const hint = page.locator("#hint");
    assert.equal(await hint.textContent(), "Wavelark overlay connected");
    await page.waitForFunction(() => window.__hint.length >= 2, null, { timeout: 10_000 });
    const [shown, hidden] = await page.evaluate(() => window.__hint.slice(0, 2));
    assert.deepEqual([shown.on, hidden.on], [true, false]);
    assert.ok(hidden.at - shown.at >= 2000, `the hint stayed ${Math.round(hidden.at - shown.at)} ms`);
    assert.equal(await page.title(), "Wavelark Overlay");
  });

  test("places an image on the grid, shows it and removes it after its duration", async () => {
    const name = `<img src=x onerror="window.__pwned=1">Card & "co"`;
    // The page writes down what the slot was as it came, when its picture showed and when it went
    // (window.__stage): a loaded machine that looks late, after the play ended, still checks the same.
    const seen = await page.evaluate(() => window.__stage.length);
    await host.publish({
      id: "c1", name, mediaType: "image", url: "/media/7c0e6a52-card.png", durationMs: 1500, volume: 1,
      gridX: 15, gridY: 2, gridW: 8, gridH: 3, alwaysShow: false, chromaKey: "", chromaTolerance: 0,
    });
    await page.waitForFunction((n) => window.__stage[n]?.shown !== undefined, seen, { timeout: 10_000 });
    await page.screenshot({ path: join(ARTIFACTS, "image-play.png") });
    await page.waitForFunction((n) => window.__stage[n].removed !== undefined, seen, { timeout: 10_000 });
    const slot = await page.evaluate((n) => window.__stage[n], seen);
    // gridX 15 with width 8 is pulled back to column 8.
    assert.deepEqual(slot.box.map(Math.round), [(8 * W) / 16, (2 * H) / 9, (8 * W) / 16, (3 * H) / 9].map(Math.round));
    // The name is text in a property, never markup.
    assert.equal(slot.alt, name);
    assert.equal(slot.images, 1);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.match(slot.id, /^m-\d+-\d+$/);
    assert.ok(slot.shown < slot.removed, "shown before it went");
    const shown = slot.removed - slot.added;
    assert.ok(shown >= 1500, `removed after ${Math.round(shown)} ms`);
  });

  test("keys the chroma colour out of an image", async () => {
    await host.publish({
      id: "g1", name: "green", mediaType: "image", url: "/media/0d1f-green", durationMs: 4000,
      gridX: 0, gridY: 0, gridW: 8, gridH: 5, chromaKey: "00ff00", chromaTolerance: 48,
    });
    await page.locator("#stage canvas.show").waitFor({ timeout: 3000 });
    await page.waitForFunction(() => document.querySelector("#stage canvas").width > 0);
    const px = await page.evaluate(() => {
      const c = document.querySelector("#stage canvas");
      const ctx = c.getContext("2d");
      const at = (x, y) => Array.from(ctx.getImageData(x, y, 1, 1).data);
      return { size: [c.width, c.height], corner: at(5, 5), edge: at(20, 45), centre: at(80, 45),
               source: document.querySelector("#stage img").className };
    });
    assert.deepEqual(px.size, [160, 90]);
    assert.equal(px.corner[3], 0, "green is cut out");
    assert.equal(px.edge[3], 0, "green is cut out");
    assert.deepEqual(px.centre, [255, 0, 0, 255], "red stays");
    assert.equal(px.source, "chroma-src");
    await sleep(300);
    await page.screenshot({ path: join(ARTIFACTS, "chroma-key.png") });
    await page.locator("#stage .slot").waitFor({ state: "detached", timeout: 6000 });
  });

  test("keeps an always-shown image, replaces it in place, ends it with a timed play", async () => {
    const event = {
      id: "keep", name: "kept", mediaType: "image", url: "/media/7c0e6a52-card", durationMs: 500,
      gridX: 12, gridY: 6, gridW: 4, gridH: 3, alwaysShow: true, chromaKey: "", chromaTolerance: 48,
    };
    await host.publish(event);
    const slot = page.locator("#persist > #persist-keep");
    await slot.locator("img.show").waitFor({ timeout: 3000 });
    await sleep(1200); // well past its duration
    assert.equal(await slot.count(), 1);
    await host.publish({ ...event, gridX: 0, gridY: 0 });
    await page.waitForFunction(() => document.getElementById("persist-keep").style.left === "0%");
    assert.equal(await page.locator("#persist .slot").count(), 1);
    await page.screenshot({ path: join(ARTIFACTS, "always-shown.png") });

    // A timed play of the same image removes the persistent copy and shows a timed one.
    const timed = await page.evaluate(() => window.__stage.length);
    await host.publish({ ...event, alwaysShow: false, durationMs: 800 });
    await slot.waitFor({ state: "detached", timeout: 3000 });
    await page.waitForFunction((n) => window.__stage[n]?.removed !== undefined, timed, { timeout: 10_000 });
    assert.equal(await page.evaluate((n) => window.__stage[n].images, timed), 1);
    await host.publish(event); // shown again for the reconnect test
    await slot.locator("img.show").waitFor({ timeout: 3000 });
  });

  test("plays sounds without a picture, at their volume, stopped at their end or their duration", async () => {
    await page.evaluate(() => (window.__media.length = 0));
    // The short clip (0.3 s) has a duration far past its end, so it ends by itself even where a loaded
    // machine starts the sound late.
    await host.publish({ id: "s1", name: "short", mediaType: "sound", url: "/media/a11-short.wav", durationMs: 15000, volume: 0.25 });
    await host.publish({ id: "s2", name: "long", mediaType: "sound", url: "/media/a12-long", durationMs: 700, volume: 0.5 });
    await page.waitForFunction(() => window.__media.length === 2 && window.__media.every((m) => m.paused !== false), null, {
      timeout: 14000,
    });
    const media = await page.evaluate(() => window.__media);
    const short = media.find((m) => m.src.endsWith("a11-short.wav"));
    const long = media.find((m) => m.src.endsWith("a12-long"));
    assert.equal(short.volume, 0.25);
    assert.equal(short.ended, true, "the short sound ran to its end");
    assert.equal(long.volume, 0.5);
    assert.equal(long.ended, false);
    // Stopped at its duration, not at its end (4 s): any later is a loaded machine's timer, not a fault.
    assert.ok(long.paused >= 650 && long.paused < 4000, `long sound paused after ${long.paused} ms`);
    assert.equal(await page.locator("#stage .slot").count(), 0);
  });

  test("plays videos keyed on a canvas, muted when silent, and drops a video that fails", async () => {
    // A short green-screen clip recorded by the browser itself (no video tools needed).
    const b64 = await page.evaluate(async () => {
      const c = document.createElement("canvas");
      c.width = 320;
      c.height = 180;
      const ctx = c.getContext("2d");
      const rec = new MediaRecorder(c.captureStream(25), { mimeType: "video/webm;codecs=vp8" });
      const parts = [];
      rec.ondataavailable = (e) => parts.push(e.data);
      const t0 = performance.now();
      const draw = () => {
        ctx.fillStyle = "#00ff00";
        ctx.fillRect(0, 0, 320, 180);
        ctx.fillStyle = "#ff0000";
        ctx.fillRect(100 + ((performance.now() - t0) / 20) % 40, 50, 80, 80);
        if (rec.state === "recording") requestAnimationFrame(draw);
      };
      rec.start();
      draw();
      await new Promise((r) => setTimeout(r, 1500));
      await new Promise((r) => {
        rec.onstop = r;
        rec.stop();
      });
      const bytes = new Uint8Array(await new Blob(parts).arrayBuffer());
      let s = "";
      for (const b of bytes) s += String.fromCharCode(b);
      return btoa(s);
    });
    writeFileSync(join(work, "media", "v1-clip.webm"), Buffer.from(b64, "base64"));

    await host.publish({
      id: "v1", name: "video", mediaType: "video", url: "/media/v1-clip.webm", durationMs: 10000, volume: 0.5,
      gridX: 4, gridY: 2, gridW: 8, gridH: 5, chromaKey: "#00FF00", chromaTolerance: 60,
    });
    await page.locator("#stage canvas.show").waitFor({ timeout: 5000 });
    await page.waitForFunction(() => document.querySelector("#stage canvas")?.width === 320);
    const seen = await page.evaluate(() => {
      const v = document.querySelector("#stage video");
      const ctx = document.querySelector("#stage canvas").getContext("2d");
      return { cls: v.className, muted: v.muted, volume: v.volume, corner: ctx.getImageData(4, 4, 1, 1).data[3],
               mid: Array.from(ctx.getImageData(150, 90, 1, 1).data) };
    });
    assert.equal(seen.cls, "chroma-src");
    assert.equal(seen.muted, false, "autoplay allowed: played with sound");
    assert.equal(seen.volume, 0.5);
    assert.equal(seen.corner, 0, "green cut out of the frame");
    assert.ok(seen.mid[0] > 200 && seen.mid[1] < 60 && seen.mid[3] === 255, `red kept: ${seen.mid}`);
    await page.screenshot({ path: join(ARTIFACTS, "video-keyed.png") });
    // It ends with the clip (about 1.5 s), long before its 10 s duration.
    await page.locator("#stage .slot").waitFor({ state: "detached", timeout: 6000 });

    await host.publish({ id: "v2", name: "quiet", mediaType: "video", url: "/media/v1-clip.webm", durationMs: 700, volume: 0 });
    await page.locator("#stage video.show").waitFor({ timeout: 5000 });
    assert.equal(await page.evaluate(() => document.querySelector("#stage video").muted), true);
    await page.locator("#stage .slot").waitFor({ state: "detached", timeout: 4000 });

    await host.publish({ id: "v3", name: "broken", mediaType: "video", url: "/media/no-such-video.webm", durationMs: 20000 });
    await page.locator("#stage .slot").waitFor({ state: "attached", timeout: 3000 }).catch(() => {});
    await page.locator("#stage .slot").waitFor({ state: "detached", timeout: 3000 });
  });

  test("ignores malformed messages and keeps playing", async () => {
    await host.publish("not json at all");
    await host.publish("42");
    await host.publish({ id: "after", name: "after", mediaType: "GIF", url: "/media/7c0e6a52-card.png", durationMs: 200 });
    await page.locator("#stage .slot img.show").waitFor({ timeout: 3000 });
    await page.locator("#stage .slot").waitFor({ state: "detached", timeout: 3000 });
  });

  test("tells the app of a clip it cannot play, and stays connected", async () => {
    // Text files under media names: what a deleted-and-replaced or mislabelled clip looks like to the page.
    const cases = [
      { id: "bad-video", mediaType: "video", file: "b1-notes.mp4", said: "its format or codec is not supported" },
      { id: "bad-sound", mediaType: "sound", file: "b2-notes.mp3", said: "its format or codec is not supported" },
      { id: "bad-image", mediaType: "image", file: "b3-notes.png", said: "the image did not load" },
    ];
    for (const c of cases) {
      writeFileSync(join(work, "media", c.file), "shopping list: milk, eggs, a new microphone\n");
      await host.publish({ id: c.id, name: "notes", mediaType: c.mediaType, url: `/media/${c.file}`, durationMs: 3000 });
      assert.equal(await host.nextLogged(`overlay: a page could not play clip ${c.id}: `),
                   `overlay: a page could not play clip ${c.id}: ${c.said}`);
    }
    assert.equal(await host.subscribers(), 1);
  });

  test("reconnects after the server restarts, keeping always-shown images", async () => {
    await host.command("restart");
    const t0 = Date.now();
    await host.waitSubscribers(1);
    const took = Date.now() - t0;
    assert.ok(took < 4000, `reconnected after ${took} ms`);
    await page.waitForFunction(() => document.body.classList.contains("show-hint"), null, { timeout: 3000 });
    assert.equal(await page.locator("#persist-keep img").count(), 1);
    await host.publish({ id: "c2", name: "again", mediaType: "image", url: "/media/7c0e6a52-card.png", durationMs: 800 });
    await page.locator("#stage .slot img.show").waitFor({ timeout: 3000 });
  });

  test("loads nothing from outside its own server", () => {
    assert.deepEqual(page.outside, []);
  });
});
