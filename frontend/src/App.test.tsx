import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { App } from "./App";
import type { RuntimeStatus, UpdateCheck } from "./ipc/types";
import { connectionText } from "./ui/AppLayout";
import { installFakeBridge } from "./test/fakeBridge";
import { makeSettings, makeStatus } from "./test/fixtures";

const fake = installFakeBridge();

afterEach(() => {
  localStorage.clear();
  document.documentElement.setAttribute("data-theme", "dark");
});

const UPDATE: UpdateCheck = {
  currentVersion: "0.1.8",
  latestVersion: "0.2.0",
  updateAvailable: true,
  dismissed: false,
  downloadUrl: "https://example.com/download",
  notes: null,
};

async function start(at = "/", status: RuntimeStatus = makeStatus({ setupComplete: true })) {
  window.history.replaceState(null, "", at);
  fake().respond("get_status", status).respond("get_settings", makeSettings({ setupComplete: status.setupComplete }));
  const view = render(<App />);
  await waitFor(() => expect(screen.queryByText("Loading…")).toBeNull());
  return view;
}

const path = () => window.location.pathname + window.location.search;
const count = (cmd: string) => fake().requests(cmd).length;

describe("application root", () => {
  it("shows the loading card until the first status has answered", async () => {
    let answer!: (s: RuntimeStatus) => void;
    fake().respond("get_status", () => new Promise((r) => (answer = r)));
    render(<App />);
    expect(screen.getByRole("heading", { level: 1, name: "Wavelark" })).toBeTruthy();
    expect(document.querySelector(".setup-card .lead")?.textContent).toBe("Loading…");
    // Status and settings are asked for together.
    expect(fake().sent.map((r) => r.cmd)).toEqual(["get_status", "get_settings"]);
    await act(async () => answer(makeStatus({ setupComplete: true })));
    expect(await screen.findByRole("heading", { name: "Dashboard" })).toBeTruthy();
  });

  it.each([
    ["setup not complete", (f: ReturnType<typeof fake>) => f.respond("get_status", makeStatus())],
    ["status unreadable, even on a completed installation", (f: ReturnType<typeof fake>) => f.fail("get_status", "boom")],
  ])("shows the wizard alone when %s, listening to nothing of the main screen", async (_name, arrange) => {
    arrange(fake());
    fake().respond("get_settings", makeSettings({ setupComplete: true }));
    render(<App />);
    expect(await screen.findByText("Walk me through getting started", { exact: false })).toBeTruthy();
    expect(document.querySelector(".sidebar")).toBeNull();
    expect(count("check_for_update")).toBe(0);
    expect(fake().listeners.map((l) => l.event)).not.toContain("status-changed");
  });

  it("the stored theme setting wins over the remembered one once the settings arrive", async () => {
    localStorage.setItem("Wavelark-theme", "dark");
    fake().respond("get_status", makeStatus({ setupComplete: true })).respond("get_settings", makeSettings({ theme: "light" }));
    render(<App />);
    await waitFor(() => expect(document.documentElement.getAttribute("data-theme")).toBe("light"));
    expect(localStorage.getItem("Wavelark-theme")).toBe("light");
  });

  it("an unreadable settings record leaves the theme alone and still opens the main screen", async () => {
    document.documentElement.setAttribute("data-theme", "light");
    fake().respond("get_status", makeStatus({ setupComplete: true })).fail("get_settings", "locked");
    render(<App />);
    expect(await screen.findByRole("heading", { name: "Dashboard" })).toBeTruthy();
    expect(document.documentElement.getAttribute("data-theme")).toBe("light");
  });

  it("the wizard's end shows the main screen, reads the status again and only then checks for an update", async () => {
    fake()
      .respond("get_status", makeStatus())
      .respond("get_settings", makeSettings({ clientId: "abc" }))
      .respond("start_device_login", { userCode: "C", verificationUri: "https://www.twitch.tv/activate", interval: 5, expiresIn: 9 });
    render(<App />);
    await screen.findByText("Paste your Twitch Client ID below.");
    act(() => fake().emit("auth-success", { ok: true }));
    fake().respond("get_status", makeStatus({ setupComplete: true, connected: true, channel: "nightowl" }));
    fireEvent.click(await screen.findByRole("button", { name: "Open Wavelark" }));
    expect(await screen.findByText("Online · #nightowl")).toBeTruthy();
    await waitFor(() => expect(count("check_for_update")).toBe(1));
  });
});

describe("routes and navigation", () => {
  it.each([
    ["/import", "/settings", "Settings"],
    ["/import?x=1", "/settings", "Settings"],
    ["/nowhere", "/", "Dashboard"],
    ["/commands/extra", "/", "Dashboard"],
  ])("%s is replaced by %s", async (at, to, title) => {
    window.history.replaceState(null, "", "/first");
    window.history.pushState(null, "", at);
    const depth = window.history.length;
    await start(at);
    expect(await screen.findByRole("heading", { level: 1, name: title })).toBeTruthy();
    expect(window.location.pathname).toBe(to);
    // Replaced, not pushed: going back does not return to the redirecting address.
    expect(window.history.length).toBe(depth);
  });

  it("every page is reachable from the sidebar", async () => {
    await start("/");
    const links = [...document.querySelectorAll(".nav a")];
    expect(links.map((a) => [a.textContent, a.getAttribute("href")])).toEqual([
      ["Dashboard", "/"],
      ["Commands", "/commands"],
      ["Timers", "/timers"],
      ["Giveaways", "/giveaways"],
      ["Automations", "/automations"],
      ["Media", "/media"],
      ["Variables", "/variables"],
      ["Settings", "/settings"],
    ]);
    fireEvent.click(screen.getByRole("link", { name: "Timers" }));
    expect(path()).toBe("/timers");
    expect(screen.getByRole("heading", { level: 1, name: "Timers" })).toBeTruthy();
  });

  it.each([
    ["/", "Dashboard"],
    ["/commands", "Commands"],
    ["/commands?id=abc", "Commands"],
  ])("on %s only %s is marked active", async (at, active) => {
    await start(at);
    const marked = [...document.querySelectorAll(".nav a.active")].map((a) => a.textContent);
    expect(marked).toEqual([active]);
    // The query stays for the page to use.
    expect(path()).toBe(at);
  });
});

describe("sidebar connection pill", () => {
  it.each([
    [makeStatus({ connected: true, channel: "nightowl", live: true }), "Online · #nightowl · LIVE"],
    [makeStatus({ live: true }), "Offline · LIVE"],
    [makeStatus({ connected: true }), "Online · #—"],
    [makeStatus({ connecting: true }), "Connecting…"],
    [makeStatus({ connected: true, reconnecting: true, channel: "nightowl", live: true }), "Reconnecting… · #nightowl · LIVE"],
    [makeStatus({ connecting: true, live: true }), "Connecting… · LIVE"],
    [makeStatus({ connected: true, channel: "owl", lastError: "Banned from #owl: Twitch says the bot is banned." }), "Banned from #owl"],
    [makeStatus({ connected: true, reconnecting: true, channel: "owl", lastError: "Not in #owl: Twitch removed the bot." }), "Not in #owl"],
    [makeStatus({ connected: true, channel: "owl", lastError: "Twitch refused one line: Banned from #owl: no" }), "Online · #owl"],
    [makeStatus({ lastError: "Banned from #owl: the bot is stopped." }), "Offline"],
    [makeStatus(), "Offline"],
    [null, "Offline"],
  ])("%j reads %s", (status, text) => {
    expect(connectionText(status)).toBe(text);
  });

  it("follows status-changed by reading the status again, ignoring the payload", async () => {
    await start("/");
    expect(document.querySelector(".status-dot")?.classList.contains("on")).toBe(false);
    fake().respond("get_status", makeStatus({ setupComplete: true, connected: true, channel: "owl" }));
    // The main screen's listener is registered asynchronously: an event sent before that reaches no one.
    await waitFor(() => expect(fake().listeners.some((l) => l.event === "status-changed")).toBe(true));
    act(() => fake().emit("status-changed", makeStatus({ channel: "ignored" })));
    expect(await screen.findByText("Online · #owl")).toBeTruthy();
    expect(document.querySelector(".status-dot")?.classList.contains("on")).toBe(true);
  });
});

describe("update notice", () => {
  it("checks once per start, however often the status changes or the page moves", async () => {
    fake().respond("check_for_update", { ...UPDATE, updateAvailable: false });
    await start("/");
    await waitFor(() => expect(count("check_for_update")).toBe(1));
    for (let i = 0; i < 3; i++) act(() => fake().emit("status-changed", null));
    fireEvent.click(screen.getByRole("link", { name: "Settings" }));
    fireEvent.click(screen.getByRole("link", { name: "Dashboard" }));
    await act(async () => {});
    expect(count("check_for_update")).toBe(1);
    expect(document.querySelector(".modal")).toBeNull();
  });

  it.each([
    ["no newer version", () => fake().respond("check_for_update", { ...UPDATE, updateAvailable: false })],
    ["a dismissed version", () => fake().respond("check_for_update", { ...UPDATE, dismissed: true })],
    ["a failed check", () => fake().fail("check_for_update", "Could not check for updates: timeout")],
  ])("%s leaves no trace on screen", async (_name, arrange) => {
    arrange();
    await start("/");
    await waitFor(() => expect(count("check_for_update")).toBe(1));
    await act(async () => {});
    expect(document.querySelector(".modal-backdrop")).toBeNull();
    expect(screen.queryByText(/timeout/)).toBeNull();
  });

  it("offers a newer version; notes are text; a backdrop click does nothing; Not now dismisses that version", async () => {
    fake().respond("check_for_update", { ...UPDATE, notes: "<b>Faster</b> chat\n<img src=x>" });
    await start("/");
    const modal = await screen.findByRole("dialog");
    expect(screen.getByRole("heading", { level: 2, name: "Update available" })).toBeTruthy();
    expect(modal.querySelector("p")?.textContent).toBe("Wavelark 0.2.0 is available. You’re on 0.1.8.");
    expect(screen.getByText(/Faster/).textContent).toBe("<b>Faster</b> chat\n<img src=x>");
    expect(modal.querySelector("img, b")).toBeNull();
    fireEvent.click(document.querySelector(".modal-backdrop")!);
    expect(screen.getByRole("dialog")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Not now" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(fake().requests("dismiss_update").map((r) => r.args)).toEqual([{ version: "0.2.0" }]);
  });

  it("Not now closes the notice even when the dismissal cannot be stored", async () => {
    fake().respond("check_for_update", UPDATE).fail("dismiss_update", "locked");
    await start("/");
    fireEvent.click(await screen.findByRole("button", { name: "Not now" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
  });

  it("Go to downloads opens the address and then dismisses; when it cannot open, the notice stays", async () => {
    fake().respond("check_for_update", UPDATE).fail("plugin:opener|open_url", "Not allowed to open url x");
    await start("/");
    fireEvent.click(await screen.findByRole("button", { name: "Go to downloads" }));
    await act(async () => {});
    expect(screen.getByRole("dialog")).toBeTruthy();
    expect(count("dismiss_update")).toBe(0);
    expect(screen.queryByText("Not allowed to open url x")).toBeNull();

    fake().respond("plugin:opener|open_url", null);
    fireEvent.click(screen.getByRole("button", { name: "Go to downloads" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(fake().requests("plugin:opener|open_url").at(-1)?.args).toEqual({ url: UPDATE.downloadUrl });
    expect(fake().requests("dismiss_update").map((r) => r.args)).toEqual([{ version: "0.2.0" }]);
  });
});
