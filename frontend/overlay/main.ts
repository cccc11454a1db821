// The overlay page OBS shows as a browser source: every play pushed over "/ws" is placed on the 16 x 9
// grid, shown and removed again. Names and URLs from events are only ever set as properties, never
// parsed as markup.
import "./overlay.css";
import {
  clampRect,
  gridPercent,
  keyedSize,
  keyPixels,
  parseChromaKey,
  playParams,
  tolerance,
  type ChromaKey,
  type PlayEvent,
} from "./logic";

interface Slot extends HTMLDivElement {
  _timer?: ReturnType<typeof setTimeout>;
  _chromaStop?: () => void;
}

interface Visual {
  el: HTMLElement;
  stop: () => void;
}

const persist = document.getElementById("persist") as HTMLDivElement;
const stage = document.getElementById("stage") as HTMLDivElement;
let instanceSeq = 0;
let socket: WebSocket | null = null;

// Tells the app that a play showed nothing (a file the browser cannot load or decode), so the streamer
// learns of it in the app rather than by a silent stream. `code` is the MediaError code, 0 for an image.
function reportFailure(ev: PlayEvent, mediaType: string, code: number): void {
  if (socket?.readyState !== WebSocket.OPEN) return;
  socket.send(JSON.stringify({ type: "play-failed", id: text(ev.id), mediaType, code }));
}

function applyGrid(slot: HTMLElement, ev: PlayEvent): void {
  const p = gridPercent(clampRect(ev));
  slot.style.left = `${p.left}%`;
  slot.style.top = `${p.top}%`;
  slot.style.width = `${p.width}%`;
  slot.style.height = `${p.height}%`;
}

function text(v: unknown): string {
  return v === undefined || v === null ? "" : String(v);
}

function keyFrame(ctx: CanvasRenderingContext2D, w: number, h: number, key: ChromaKey, tol: number): void {
  let frame: ImageData;
  try {
    frame = ctx.getImageData(0, 0, w, h);
  } catch {
    return; // a tainted canvas stays unkeyed
  }
  keyPixels(frame.data, key, tol);
  ctx.putImageData(frame, 0, 0);
}

function attachVisual(slot: HTMLElement, src: HTMLImageElement | HTMLVideoElement, ev: PlayEvent, animated: boolean): Visual {
  const key = parseChromaKey(ev.chromaKey);
  const tol = tolerance(ev.chromaTolerance);
  if (!key) {
    slot.appendChild(src);
    return { el: src, stop: () => {} };
  }
  const canvas = document.createElement("canvas");
  const ctx = canvas.getContext("2d", { willReadFrequently: true });
  src.classList.add("chroma-src");
  slot.appendChild(src);
  slot.appendChild(canvas);
  let stopped = false;
  let raf = 0;
  const paint = () => {
    if (stopped || !ctx) return;
    const natW = src instanceof HTMLVideoElement ? src.videoWidth : src.naturalWidth;
    const natH = src instanceof HTMLVideoElement ? src.videoHeight : src.naturalHeight;
    if (natW <= 0 || natH <= 0) return;
    const { w, h } = keyedSize(natW, natH);
    if (canvas.width !== w || canvas.height !== h) {
      canvas.width = w;
      canvas.height = h;
    }
    ctx.drawImage(src, 0, 0, w, h);
    keyFrame(ctx, w, h, key, tol);
  };
  if (animated) {
    const loop = () => {
      if (stopped) return;
      paint();
      raf = requestAnimationFrame(loop);
    };
    loop();
  } else {
    const once = () => {
      paint();
      raf = requestAnimationFrame(paint); // again, in case decoding was not ready yet
    };
    if (src instanceof HTMLImageElement && src.complete && src.naturalWidth > 0) once();
    else src.addEventListener("load", once, { once: true });
  }
  return {
    el: canvas,
    stop: () => {
      stopped = true;
      cancelAnimationFrame(raf);
    },
  };
}

function makeImage(ev: PlayEvent, type: string): HTMLImageElement {
  const img = document.createElement("img");
  img.alt = text(ev.name);
  img.addEventListener("error", () => reportFailure(ev, type, 0), { once: true });
  img.src = text(ev.url);
  return img;
}

function showPersist(ev: PlayEvent): void {
  const id = `persist-${ev.id ? text(ev.id) : "anon"}`;
  let slot = document.getElementById(id) as Slot | null;
  if (!slot || slot.parentElement !== persist) {
    slot = document.createElement("div") as Slot;
    slot.className = "slot";
    slot.id = id;
    persist.appendChild(slot);
  }
  slot._chromaStop?.();
  applyGrid(slot, ev);
  slot.replaceChildren();
  const vis = attachVisual(slot, makeImage(ev, "image"), ev, false);
  slot._chromaStop = vis.stop;
  vis.el.classList.add("show");
}

function removeSlot(slot: Slot, visible: HTMLElement | null): void {
  if (!slot.isConnected) return;
  clearTimeout(slot._timer);
  slot._chromaStop?.();
  if (visible) {
    visible.classList.remove("show");
    setTimeout(() => slot.remove(), 280);
  } else {
    slot.remove();
  }
}

function playSound(ev: PlayEvent, volume: number, durationMs: number): void {
  const audio = new Audio();
  audio.addEventListener("error", () => reportFailure(ev, "sound", audio.error?.code ?? 0), { once: true });
  audio.src = text(ev.url);
  audio.volume = volume;
  const timer = setTimeout(() => audio.pause(), durationMs);
  audio.addEventListener("ended", () => {
    clearTimeout(timer);
    audio.pause();
  });
  audio.play().catch(() => {});
}

function playVideo(slot: Slot, ev: PlayEvent, volume: number, durationMs: number): void {
  const video = document.createElement("video");
  video.preload = "auto";
  video.autoplay = true;
  video.playsInline = true;
  video.setAttribute("playsinline", "");
  video.setAttribute("webkit-playsinline", "");
  video.muted = true;
  video.volume = volume;
  video.src = text(ev.url);
  const vis = attachVisual(slot, video, ev, parseChromaKey(ev.chromaKey) !== null);
  slot._chromaStop = vis.stop;
  const show = () => vis.el.classList.add("show");
  video.addEventListener("loadeddata", show, { once: true });
  video.addEventListener("playing", show, { once: true });
  const start = () => {
    video.play().then(
      () => {
        if (volume > 0) {
          video.muted = false;
          video.volume = volume;
        }
        show();
      },
      () => {
        // Autoplay with sound refused: muted playback is still a play.
        video.muted = true;
        video.play().then(show, show);
      },
    );
  };
  if (video.readyState >= 2) start();
  else video.addEventListener("canplay", start, { once: true });
  const finish = () => {
    video.pause();
    removeSlot(slot, vis.el);
  };
  video.addEventListener("ended", finish);
  video.addEventListener("error", () => {
    reportFailure(ev, "video", video.error?.code ?? 0);
    removeSlot(slot, null);
  });
  slot._timer = setTimeout(finish, durationMs);
}

function playImage(slot: Slot, ev: PlayEvent, type: string, durationMs: number): void {
  const img = makeImage(ev, type);
  const animated = type === "gif" && parseChromaKey(ev.chromaKey) !== null;
  const vis = attachVisual(slot, img, ev, animated);
  slot._chromaStop = vis.stop;
  const reveal = () => requestAnimationFrame(() => vis.el.classList.add("show"));
  if (img.complete && img.naturalWidth > 0) reveal();
  else img.addEventListener("load", reveal, { once: true });
  slot._timer = setTimeout(() => removeSlot(slot, vis.el), durationMs);
}

function play(ev: PlayEvent): void {
  if (typeof ev !== "object" || ev === null) return;
  const { volume, durationMs, type } = playParams(ev);
  instanceSeq += 1;
  const instanceId = `m-${instanceSeq}-${Date.now()}`;

  if (type === "image" && ev.alwaysShow === true) {
    showPersist(ev);
    return;
  }
  if (type === "image" && ev.id) {
    // A timed play of an image ends its always-shown display.
    const held = document.getElementById(`persist-${text(ev.id)}`) as Slot | null;
    if (held && held.parentElement === persist) {
      held._chromaStop?.();
      held.remove();
    }
  }
  if (type === "sound") {
    playSound(ev, volume, durationMs);
    return;
  }
  const slot = document.createElement("div") as Slot;
  slot.className = "slot";
  slot.id = instanceId;
  applyGrid(slot, ev);
  stage.appendChild(slot);
  if (type === "video") playVideo(slot, ev, volume, durationMs);
  else playImage(slot, ev, type, durationMs);
}

function connect(): void {
  const scheme = location.protocol === "https:" ? "wss" : "ws";
  const ws = new WebSocket(`${scheme}://${location.host}/ws`);
  socket = ws;
  ws.onopen = () => {
    document.body.classList.add("show-hint");
    setTimeout(() => document.body.classList.remove("show-hint"), 2500);
  };
  ws.onmessage = (m: MessageEvent) => {
    try {
      play(JSON.parse(String(m.data)) as PlayEvent);
    } catch {
      // a malformed message changes nothing
    }
  };
  ws.onclose = () => setTimeout(connect, 1500);
  ws.onerror = () => ws.close();
}

connect();
