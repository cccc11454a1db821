// A small W3C WebDriver client over fetch: just the commands these tests use.
export class WebDriverError extends Error {
  constructor(status, body) {
    super(`WebDriver ${status}: ${body?.value?.error ?? ""} ${body?.value?.message ?? JSON.stringify(body)}`);
    this.status = status;
    this.body = body;
  }
}

export class Session {
  constructor(base, id) {
    this.base = base;
    this.id = id;
  }

  static async create(base, capabilities, timeoutMs = 60000) {
    const body = await request(base, "POST", "/session", { capabilities: { alwaysMatch: capabilities } }, timeoutMs);
    return new Session(base, body.value.sessionId);
  }

  cmd(method, path, payload) {
    return request(this.base, method, `/session/${this.id}${path}`, payload).then((b) => b.value);
  }

  navigate(url) {
    return this.cmd("POST", "/url", { url });
  }
  refresh() {
    return this.cmd("POST", "/refresh", {});
  }
  url() {
    return this.cmd("GET", "/url");
  }
  title() {
    return this.cmd("GET", "/title");
  }
  execute(script, args = []) {
    return this.cmd("POST", "/execute/sync", { script, args });
  }
  executeAsync(script, args = []) {
    return this.cmd("POST", "/execute/async", { script, args });
  }
  windowRect() {
    return this.cmd("GET", "/window/rect");
  }
  setWindowRect(rect) {
    return this.cmd("POST", "/window/rect", rect);
  }
  screenshot() {
    return this.cmd("GET", "/screenshot").then((b64) => Buffer.from(b64, "base64"));
  }
  setTimeouts(t) {
    return this.cmd("POST", "/timeouts", t);
  }
  // Input through the web engine's own event path: pointer and key actions, element clicks and typing.
  actions(sources) {
    return this.cmd("POST", "/actions", { actions: sources });
  }
  releaseActions() {
    return this.cmd("DELETE", "/actions");
  }
  elementClick(el) {
    return this.cmd("POST", `/element/${elementId(el)}/click`, {});
  }
  elementSendKeys(el, text) {
    return this.cmd("POST", `/element/${elementId(el)}/value`, { text });
  }
  elementRect(el) {
    return this.cmd("GET", `/element/${elementId(el)}/rect`);
  }
  async delete() {
    try {
      await request(this.base, "DELETE", `/session/${this.id}`, undefined, 10000);
    } catch {
      // the browser may already be gone (after "Quit")
    }
  }
}

// A script may return an element; WebDriver hands it over as a reference under this key.
export const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
export function elementId(el) {
  const id = el?.[ELEMENT];
  if (!id) throw new Error(`not an element reference: ${JSON.stringify(el)}`);
  return id;
}

async function request(base, method, path, payload, timeoutMs = 30000) {
  const res = await fetch(base + path, {
    method,
    headers: payload === undefined ? {} : { "content-type": "application/json; charset=utf-8" },
    body: payload === undefined ? undefined : JSON.stringify(payload),
    signal: AbortSignal.timeout(timeoutMs),
  });
  const text = await res.text();
  let body;
  try {
    body = JSON.parse(text);
  } catch {
    body = { value: { error: "invalid answer", message: text } };
  }
  if (!res.ok) throw new WebDriverError(res.status, body);
  return body;
}
