// Talks to Wavelark's control API on this computer. Where it listens and which token to send come from
// the connection file that Wavelark writes into the installed plugin folder; the file is read again for
// every request, so switching the control on, a new token or a reinstall take effect without a restart.
import { readFile } from "node:fs/promises";

export const TOKEN_HEADER = "x-wavelark-token";
const REQUEST_TIMEOUT_MS = 10_000;
const MAX_CONNECTION_FILE_BYTES = 64 * 1024;
// Every answer of the control API is a small JSON document; anything larger is not Wavelark talking.
export const MAX_ANSWER_BYTES = 1024 * 1024;

/** A request that did not succeed: the HTTP status (0 when Wavelark could not be reached) and a text for the log. */
export class ApiError extends Error {
  constructor(status, message) {
    super(message);
    this.name = "ApiError";
    this.status = status;
  }
}

/**
 * Reads and checks the connection file. Only a plain-HTTP address on this computer is accepted: the token
 * must never travel anywhere else.
 * @returns {Promise<{baseUrl: string, token: string}>}
 */
export async function readConnection(file) {
  let text;
  try {
    text = await readFile(file, "utf8");
  } catch (e) {
    if (e?.code === "ENOENT") {
      throw new ApiError(0, "Wavelark has not set up Stream Deck yet: install the plugin from Wavelark's settings.");
    }
    throw new ApiError(0, `Cannot read the Wavelark connection file (${e?.code ?? "error"}).`);
  }
  if (text.length > MAX_CONNECTION_FILE_BYTES) throw new ApiError(0, "The Wavelark connection file is too large.");
  let data;
  try {
    data = JSON.parse(text);
  } catch {
    throw new ApiError(0, "The Wavelark connection file is not valid JSON.");
  }
  const baseUrl = typeof data?.baseUrl === "string" ? data.baseUrl : "";
  const token = typeof data?.token === "string" ? data.token : "";
  let url;
  try {
    url = new URL(baseUrl);
  } catch {
    throw new ApiError(0, "The Wavelark connection file holds no valid address.");
  }
  const loopback = url.hostname === "127.0.0.1" || url.hostname === "localhost" || url.hostname === "[::1]";
  if (url.protocol !== "http:" || !loopback || url.username || url.password) {
    throw new ApiError(0, "The Wavelark connection file points away from this computer; it is ignored.");
  }
  if (!token) throw new ApiError(0, "The Wavelark connection file holds no token.");
  return { baseUrl: url.origin, token };
}

/**
 * The control API, one method per route. Every method resolves with the answer's JSON or rejects with an
 * ApiError carrying Wavelark's own error text.
 */
export class WavelarkClient {
  /** @param {{connectionFile: string, fetch?: typeof fetch}} options */
  constructor({ connectionFile, fetch: fetchImpl = globalThis.fetch }) {
    this.connectionFile = connectionFile;
    this.fetch = fetchImpl;
  }

  async request(method, path, body) {
    const { baseUrl, token } = await readConnection(this.connectionFile);
    const headers = { [TOKEN_HEADER]: token };
    if (body !== undefined) headers["content-type"] = "application/json";
    let res;
    try {
      res = await this.fetch(baseUrl + path, {
        method,
        headers,
        body: body === undefined ? undefined : JSON.stringify(body),
        signal: AbortSignal.timeout(REQUEST_TIMEOUT_MS),
        redirect: "error",
      });
    } catch (e) {
      const why = e?.name === "TimeoutError" ? "did not answer in time" : "is not reachable";
      throw new ApiError(0, `Wavelark ${why} at ${baseUrl}. Is it running?`);
    }
    const text = await readCapped(res, baseUrl);
    let data = null;
    try {
      data = text ? JSON.parse(text) : null;
    } catch {
      data = null;
    }
    if (!res.ok) {
      const message = typeof data?.error === "string" ? data.error : text || `HTTP ${res.status}`;
      throw new ApiError(res.status, message);
    }
    return data;
  }

  status() { return this.request("GET", "/api/v1/status"); }
  commands() { return this.request("GET", "/api/v1/commands"); }
  automations() { return this.request("GET", "/api/v1/automations"); }
  giveaways() { return this.request("GET", "/api/v1/giveaways"); }
  media() { return this.request("GET", "/api/v1/media"); }

  runCommand(id) { return this.request("POST", `/api/v1/commands/${segment(id)}/run`); }
  runAutomation(id) { return this.request("POST", `/api/v1/automations/${segment(id)}/run`); }
  startGiveaway(id) { return this.request("POST", `/api/v1/giveaways/${segment(id)}/start`); }
  stopGiveaway() { return this.request("POST", "/api/v1/giveaways/stop"); }
  drawGiveaway() { return this.request("POST", "/api/v1/giveaways/draw"); }
  playMedia(id) { return this.request("POST", `/api/v1/media/${segment(id)}/play`); }
  sendChat(message) { return this.request("POST", "/api/v1/chat", { message }); }
  connectBot() { return this.request("POST", "/api/v1/bot/connect"); }
  disconnectBot() { return this.request("POST", "/api/v1/bot/disconnect"); }
}

// Reads the body as it arrives and gives up once it passes the cap, so an endless answer costs at most the
// cap in memory (the request's time-out alone does not stop a body that keeps coming).
async function readCapped(res, baseUrl) {
  if (!res.body) return "";
  const reader = res.body.getReader();
  const decoder = new TextDecoder();
  let size = 0;
  let text = "";
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      size += value.byteLength;
      if (size > MAX_ANSWER_BYTES) {
        await reader.cancel().catch(() => {});
        throw new ApiError(0, `The answer from ${baseUrl} is larger than ${MAX_ANSWER_BYTES / 1024 / 1024} MiB; it is not Wavelark's and was dropped.`);
      }
      text += decoder.decode(value, { stream: true });
    }
  } catch (e) {
    if (e instanceof ApiError) throw e;
    const why = e?.name === "TimeoutError" ? "did not finish its answer in time" : "broke off its answer";
    throw new ApiError(0, `Wavelark ${why} at ${baseUrl}.`);
  }
  return text + decoder.decode();
}

/** A text for one log line: line breaks and other control characters written as escapes. */
export function forLog(text) {
  return String(text).replace(/[\u0000-\u001f\u007f-\u009f\u2028\u2029]/g, (c) => {
    const named = { "\n": "\\n", "\r": "\\r", "\t": "\\t" }[c];
    return named ?? `\\u${c.charCodeAt(0).toString(16).padStart(4, "0")}`;
  });
}

function segment(id) {
  if (typeof id !== "string" || id === "") throw new ApiError(0, "Choose what this key should run first.");
  return encodeURIComponent(id);
}
