import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { AppSettings } from "../ipc/types";
import { installFakeBridge } from "../test/fakeBridge";
import { makeSettings } from "../test/fixtures";
import { SetupWizard } from "./SetupWizard";

const fake = installFakeBridge();

const CODE = { userCode: "WDJB-MJHT", verificationUri: "https://www.twitch.tv/activate", interval: 5, expiresIn: 1800 };
const SCOPES = [
  "chat:read",
  "chat:edit",
  "user:read:chat",
  "channel:read:subscriptions",
  "channel:read:ads",
  "moderator:read:followers",
];

// A stand-in core: saves are stored as the core stores them, and a sign-in stores the login that
// authorised (and, for the own account, the channel).
function core(initial: Partial<AppSettings> = {}) {
  const state = { stored: makeSettings(initial) };
  fake()
    .respond("get_settings", () => ({ ...state.stored }))
    .respond("save_settings", (args: Record<string, unknown>) => {
      const s = args.settings as AppSettings;
      state.stored = { ...s, channel: s.channel.toLowerCase(), botLogin: s.botLogin.toLowerCase() };
      return null;
    })
    .respond("start_device_login", CODE);
  return {
    state,
    authorise(login: string) {
      state.stored = { ...state.stored, botLogin: login };
      if (state.stored.accountMode !== "bot") state.stored.channel = login;
      act(() => fake().emit("auth-success", { id: "1", login, displayName: login }));
    },
    saves: () => fake().requests("save_settings").map((r) => r.args.settings as AppSettings),
  };
}

async function showWizard() {
  const onDone = vi.fn();
  render(<SetupWizard onDone={onDone} />);
  await waitFor(() => expect(fake().listeners.map((l) => l.event).sort()).toEqual(["auth-error", "auth-success"]));
  await screen.findByRole("heading", { name: "Wavelark" });
  await waitFor(() => expect(document.querySelector(".setup-card")?.childElementCount).toBeGreaterThan(1));
  return onDone;
}

// A choice card's name runs on into its description line.
const button = (name: string) =>
  (screen.queryByRole("button", { name }) ??
    screen.getByRole("button", { name: (n) => n.startsWith(name) })) as HTMLButtonElement;
async function click(name: string) {
  fireEvent.click(button(name));
  await act(async () => {});
}
function type(label: string, value: string) {
  fireEvent.change(screen.getByLabelText(label), { target: { value } });
}
const labels = () => [...document.querySelectorAll(".guide-step-label")].map((e) => e.textContent);
const errorLine = () => document.querySelector(".error-line")?.textContent ?? null;

type Action = ["click", string] | ["type", string, string] | ["labels", (string | null)[]];

const ROADS: Array<[string, Action[], Partial<AppSettings>]> = [
  [
    "walkthrough, own account",
    [
      ["click", "Walk me through getting started"],
      ["click", "Continue"],
      ["labels", ["Getting started · Step 1 of 4"]],
      ["click", "Next"],
      ["click", "Next"],
      ["click", "Next"],
      ["labels", ["Getting started · Step 4 of 4"]],
      ["type", "Client ID", "  abc123  "],
      ["click", "Save & continue"],
    ],
    { clientId: "abc123", accountMode: "streamer", channel: "" },
  ],
  [
    "walkthrough, bot account",
    [
      ["click", "Walk me through getting started"],
      ["click", "A separate bot account"],
      ["click", "Continue with bot setup"],
      ["labels", ["Bot setup · Step 1 of 4 · Create bot"]],
      ["type", "Bot username (optional reminder)", " owlbot "],
      ["click", "I have a bot account"],
      ["labels", ["Bot setup · Step 2 of 4 · Client ID", "Client ID · Step 1 of 4"]],
      ["click", "Next"],
      ["click", "Next"],
      ["click", "Next"],
      ["labels", ["Bot setup · Step 2 of 4 · Client ID", "Client ID · Step 4 of 4"]],
      ["type", "Client ID", "abc123"],
      ["click", "Save & continue"],
      ["labels", ["Bot setup · Step 3 of 4 · Mod bot"]],
      ["click", "Next"],
      ["labels", ["Bot setup · Step 4 of 4 · Channel"]],
      ["type", "Channel (streamer username)", "  NightOwl "],
      ["click", "Connect as bot"],
    ],
    { clientId: "abc123", accountMode: "bot", channel: "nightowl" },
  ],
  [
    "paste, own account",
    [
      ["click", "I have a Client ID"],
      ["type", "Client ID", " abc123\t"],
      ["click", "Continue"],
      ["labels", []],
      ["click", "Connect with Twitch"],
    ],
    { clientId: "abc123", accountMode: "streamer", channel: "" },
  ],
  [
    "paste, bot account",
    [
      ["click", "I have a Client ID"],
      ["type", "Client ID", "abc123"],
      ["click", "Continue"],
      ["click", "A separate bot account"],
      ["click", "Continue with bot setup"],
      ["labels", ["Bot setup · Step 1 of 3 · Create bot"]],
      ["click", "I have a bot account"],
      ["labels", ["Bot setup · Step 2 of 3 · Mod bot"]],
      ["click", "Next"],
      ["labels", ["Bot setup · Step 3 of 3 · Channel"]],
      ["type", "Channel (streamer username)", "nightowl"],
      ["click", "Connect as bot"],
    ],
    { clientId: "abc123", accountMode: "bot", channel: "nightowl" },
  ],
];

describe("setup wizard roads", () => {
  it.each(ROADS)("%s: from welcome to an open Wavelark", async (_name, actions, saved) => {
    const c = core();
    const onDone = await showWizard();
    for (const action of actions) {
      if (action[0] === "click") await click(action[1]);
      else if (action[0] === "type") type(action[1], action[2]);
      else expect(labels()).toEqual(action[1]);
    }
    // The sign-in has started: the six scopes, the code on screen, Twitch's page in the browser.
    expect(fake().requests("start_device_login").map((r) => r.args)).toEqual([{ scopes: SCOPES }]);
    expect(document.querySelector(".code-box")?.textContent).toBe("WDJB-MJHT");
    expect(fake().requests("plugin:opener|open_url").at(-1)?.args).toEqual({ url: CODE.verificationUri });
    expect(screen.getByText("Waiting for you to authorize…")).toBeTruthy();
    expect(c.state.stored).toMatchObject({ ...saved, setupComplete: false });

    c.authorise(saved.accountMode === "bot" ? "owlbot" : "nightowl");
    await screen.findByText("Open Wavelark");
    expect(document.querySelector(".lead")?.textContent).toBe(
      saved.accountMode === "bot"
        ? "Connected as owlbot · channel #nightowl. You can import StreamElements later from Settings."
        : "Connected as nightowl · channel #nightowl. You can import StreamElements later from Settings.",
    );
    await click("Open Wavelark");
    const order = fake().sent.map((r) => r.cmd).filter((cmd) => cmd === "complete_setup" || cmd === "connect_bot");
    expect(order).toEqual(["complete_setup", "connect_bot"]);
    expect(onDone).toHaveBeenCalledTimes(1);
  });
});

describe("setup wizard steps", () => {
  it("a fresh installation opens at welcome, and on account the own-account card is selected", async () => {
    core();
    await showWizard();
    expect(screen.getByText("Client ID", { selector: "strong" })).toBeTruthy();
    await click("Walk me through getting started");
    expect(button("My own account").classList.contains("selected")).toBe(true);
    expect(button("A separate bot account").classList.contains("selected")).toBe(false);
    await click("Back");
    expect(screen.getByText("Walk me through getting started")).toBeTruthy();
  });

  it("a stored Client ID opens at paste with the field filled; Continue is disabled while it is empty", async () => {
    core({ clientId: "stored-id" });
    await showWizard();
    const field = screen.getByLabelText("Client ID") as HTMLInputElement;
    expect(field.value).toBe("stored-id");
    type("Client ID", "   ");
    expect(field.value).toBe("");
    expect(button("Continue").disabled).toBe(true);
    await click("Back");
    expect(screen.getByText("I have a Client ID")).toBeTruthy();
  });

  it("choosing an account card saves at once and keeps the choice even when the save fails", async () => {
    const c = core();
    fake().fail("save_settings", "database is locked");
    await showWizard();
    await click("Walk me through getting started");
    await click("A separate bot account");
    expect(button("A separate bot account").classList.contains("selected")).toBe(true);
    expect(fake().requests("save_settings").at(-1)?.args.settings).toMatchObject({ accountMode: "bot" });
    // The primary button saves before it moves on, so a failed save leaves the wizard where it is.
    await click("Continue with bot setup");
    expect(screen.queryByText("Create the bot Twitch account")).toBeNull();
    expect(c.state.stored.accountMode).toBe("streamer");
  });

  it("the guide's last page asks for a Client ID before saving; the message stays on Back until the next Next", async () => {
    core();
    await showWizard();
    await click("Walk me through getting started");
    await click("Continue");
    for (let i = 0; i < 3; i++) await click("Next");
    const savesBefore = fake().requests("save_settings").length;
    await click("Save & continue");
    expect(errorLine()).toBe("Paste your Client ID to continue.");
    expect(fake().requests("save_settings")).toHaveLength(savesBefore);
    await click("Back");
    expect(labels()).toEqual(["Getting started · Step 3 of 4"]);
    expect(errorLine()).toBe("Paste your Client ID to continue.");
    await click("Next");
    expect(errorLine()).toBeNull();
  });

  it("the guide names the account to log in with", async () => {
    core();
    await showWizard();
    await click("Walk me through getting started");
    await click("Continue");
    expect(screen.getByText(/^Log in as/).textContent).toBe("Log in as your streamer account if asked.");
    await click("Back");
    await click("A separate bot account");
    await click("Continue with bot setup");
    await click("I have a bot account");
    expect(screen.getByText(/^Log in as/).textContent).toBe("Log in as your bot account — not your streamer account.");
  });

  it("the mod command names the reminder, or BotName without one; a channel of blanks cannot connect", async () => {
    core({ clientId: "abc" });
    await showWizard();
    await click("Continue");
    await click("A separate bot account");
    await click("Continue with bot setup");
    await click("I have a bot account");
    expect(screen.getByText(/^\/mod /).textContent).toBe("/mod BotName");
    await click("Back");
    type("Bot username (optional reminder)", "  owlbot ");
    expect((screen.getByLabelText("Bot username (optional reminder)") as HTMLInputElement).value).toBe("owlbot");
    await click("I have a bot account");
    expect(screen.getByText(/^\/mod /).textContent).toBe("/mod owlbot");
    await click("Next");
    const hint = () => screen.getByText(/^Next you’ll authorize/).textContent;
    expect(hint()).toBe("Next you’ll authorize while logged into Twitch as owlbot — not as your streamer.");
    type("Channel (streamer username)", "   ");
    expect(button("Connect as bot").disabled).toBe(true);
    expect(hint()).toBe("Next you’ll authorize while logged into Twitch as owlbot — not as    .");
  });

  it("a refused sign-in start shows the core's text and stays; pressing again clears it", async () => {
    core({ clientId: "abc" });
    fake().fail("start_device_login", "Device code request failed: invalid client");
    await showWizard();
    await click("Continue");
    await click("Connect with Twitch");
    expect(errorLine()).toBe("Device code request failed: invalid client");
    expect(button("Connect with Twitch").disabled).toBe(false);
    fake().respond("start_device_login", CODE);
    await click("Connect with Twitch");
    expect(errorLine()).toBeNull();
    expect(document.querySelector(".code-box")?.textContent).toBe("WDJB-MJHT");
  });

  it("a browser that does not open still shows the code, with the shell's text, until the sign-in succeeds", async () => {
    core({ clientId: "abc" });
    fake().fail("plugin:opener|open_url", "Not allowed to open url https://www.twitch.tv/activate");
    await showWizard();
    await click("Continue");
    await click("Connect with Twitch");
    expect(document.querySelector(".code-box")?.textContent).toBe("WDJB-MJHT");
    expect(errorLine()).toBe("Not allowed to open url https://www.twitch.tv/activate");
    // Once Twitch accepted the code, the old trouble is no longer shown.
    act(() => fake().emit("auth-success", { ok: true }));
    await screen.findByText("Open Wavelark");
    expect(errorLine()).toBeNull();
  });

  it("auth-error shows its text on authorize; Back and a sign-in of the old code still ends at done", async () => {
    const c = core({ clientId: "abc" });
    await showWizard();
    await click("Continue");
    await click("Connect with Twitch");
    act(() => fake().emit("auth-error", "Authorization failed: expired_token"));
    expect(errorLine()).toBe("Authorization failed: expired_token");
    // Nothing is waited for after a refusal; a new code can be asked for.
    expect(screen.queryByText("Waiting for you to authorize…")).toBeNull();
    await click("Try again");
    expect(fake().requests("start_device_login")).toHaveLength(2);
    expect(screen.getByText("Waiting for you to authorize…")).toBeTruthy();
    await click("Back");
    expect(screen.getByText("Bot or your own account?")).toBeTruthy();
    c.authorise("nightowl");
    expect(await screen.findByText("Open Wavelark")).toBeTruthy();
  });

  it("done warns when the bot signed in as the channel, only in bot mode", async () => {
    const c = core({ clientId: "abc", accountMode: "bot", channel: "nightowl" });
    await showWizard();
    c.authorise("NightOwl");
    await screen.findByText("Open Wavelark");
    expect(document.querySelector(".warn-line")?.textContent).toBe(
      "Bot login matches your channel — you authorized as the streamer. Connect again while logged into Twitch as the bot.",
    );
    await click("Connect as bot instead");
    expect(screen.getByText("Create the bot Twitch account")).toBeTruthy();

    c.state.stored = { ...c.state.stored, accountMode: "streamer" };
    c.authorise("nightowl");
    await screen.findByText("Open Wavelark");
    expect(document.querySelector(".warn-line")).toBeNull();
    expect(screen.queryByRole("button", { name: "Connect as bot instead" })).toBeNull();
  });

  it("done without a login or channel reads Twitch user alone (an account that could not be read)", async () => {
    core({ clientId: "abc" });
    await showWizard();
    act(() => fake().emit("auth-success", { ok: true }));
    await screen.findByText("Open Wavelark");
    expect(document.querySelector(".lead")?.textContent).toBe(
      "Connected as Twitch user. You can import StreamElements later from Settings.",
    );
  });

  it("finishes even when the bot cannot connect, but not when setup cannot be marked complete", async () => {
    core({ clientId: "abc" });
    fake().fail("complete_setup", "disk I/O error").fail("connect_bot", "Not logged in. Connect your Twitch account first.");
    const onDone = await showWizard();
    act(() => fake().emit("auth-success", { ok: true }));
    await screen.findByText("Open Wavelark");
    await click("Open Wavelark");
    expect(onDone).not.toHaveBeenCalled();
    expect(fake().requests("connect_bot")).toHaveLength(0);
    fake().respond("complete_setup", null);
    await click("Open Wavelark");
    expect(fake().requests("connect_bot")).toHaveLength(1);
    expect(onDone).toHaveBeenCalledTimes(1);
  });

  it("Enter goes on from the Client ID and channel fields; the bot road shows one progress bar", async () => {
    const c = core();
    await showWizard();
    await click("Walk me through getting started");
    await click("A separate bot account");
    await click("Continue with bot setup");
    await click("I have a bot account");
    expect(document.querySelectorAll(".guide-progress")).toHaveLength(1);
    for (let i = 0; i < 3; i++) await click("Next");
    type("Client ID", "abc123");
    fireEvent.keyDown(screen.getByLabelText("Client ID"), { key: "Enter" });
    await act(async () => {});
    expect(c.state.stored.clientId).toBe("abc123");
    expect(labels()).toEqual(["Bot setup · Step 3 of 4 · Mod bot"]);
    await click("Next");
    type("Channel (streamer username)", "nightowl");
    fireEvent.keyDown(screen.getByLabelText("Channel (streamer username)"), { key: "Enter" });
    await act(async () => {});
    expect(fake().requests("start_device_login")).toHaveLength(1);
    expect(c.state.stored).toMatchObject({ accountMode: "bot", channel: "nightowl" });
  });

  it("Enter in the pasted Client ID continues, but not while it is empty", async () => {
    const c = core();
    await showWizard();
    await click("I have a Client ID");
    fireEvent.keyDown(screen.getByLabelText("Client ID"), { key: "Enter" });
    await act(async () => {});
    expect(fake().requests("save_settings")).toHaveLength(0);
    type("Client ID", "abc123");
    fireEvent.keyDown(screen.getByLabelText("Client ID"), { key: "Enter" });
    await act(async () => {});
    expect(c.state.stored.clientId).toBe("abc123");
    expect(screen.getByText("Bot or your own account?")).toBeTruthy();
  });

  it("Open Wavelark reads Connecting… while the bot connects", async () => {
    core({ clientId: "abc" });
    let connected: (v: unknown) => void = () => {};
    fake().respond("connect_bot", () => new Promise((r) => (connected = r)));
    const onDone = await showWizard();
    act(() => fake().emit("auth-success", { ok: true }));
    await screen.findByText("Open Wavelark");
    await click("Open Wavelark");
    expect(button("Connecting…").disabled).toBe(true);
    await act(async () => connected(null));
    expect(onDone).toHaveBeenCalledTimes(1);
  });

  it("settings that cannot be read show the error with Retry instead of an empty card", async () => {
    fake().fail("get_settings", "unable to open database file");
    render(<SetupWizard onDone={() => {}} />);
    expect(await screen.findByText("unable to open database file")).toBeTruthy();
    fake().respond("get_settings", makeSettings({ clientId: "abc" }));
    await click("Retry");
    expect((screen.getByLabelText("Client ID") as HTMLInputElement).value).toBe("abc");
  });

  it("a sign-in whose settings cannot be re-read offers Retry on the code page", async () => {
    core({ clientId: "abc" });
    await showWizard();
    await click("Continue");
    await click("Connect with Twitch");
    fake().fail("get_settings", "database is locked");
    act(() => fake().emit("auth-success", { ok: true }));
    expect(await screen.findByText("database is locked")).toBeTruthy();
    fake().respond("get_settings", makeSettings({ clientId: "abc", botLogin: "nightowl", channel: "nightowl" }));
    await click("Retry");
    expect(await screen.findByText("Open Wavelark")).toBeTruthy();
  });

  it("removing the wizard ends both subscriptions", async () => {
    core();
    const view = render(<SetupWizard onDone={() => {}} />);
    await waitFor(() => expect(fake().listeners).toHaveLength(2));
    view.unmount();
    await waitFor(() => expect(fake().listeners).toHaveLength(0));
  });
});
