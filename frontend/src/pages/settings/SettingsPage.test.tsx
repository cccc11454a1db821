import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { AppSettings } from "../../ipc/types";
import { installFakeBridge } from "../../test/fakeBridge";
import { SESSION_ENDED } from "../../ui/constants";
import { makeSettings, makeStatus } from "../../test/fixtures";
import { frontEnd } from "./BackupPanel";
import { SettingsPage } from "./SettingsPage";

const fake = installFakeBridge();

const CODE = { userCode: "WDJB-MJHT", verificationUri: "https://www.twitch.tv/activate", interval: 5, expiresIn: 1800 };
const DECK = {
  installed: false,
  installPath: "/home/me/.config/opendeck/plugins/com.wavelark.streamdeck.sdPlugin",
  controlEnabled: false,
  controlPort: 1920,
  controlRunning: false,
  hasToken: false,
  supported: true,
  message: "Plugin not installed. Click Install to add Wavelark actions to Stream Deck.",
};

// A stand-in core that stores what is saved, as the core would.
function core(initial: Partial<AppSettings> = {}) {
  const state = { stored: makeSettings({ setupComplete: true, clientId: "cid", channel: "chan", ...initial }) };
  fake()
    .respond("get_settings", () => ({ ...state.stored }))
    .respond("save_settings", (args: Record<string, unknown>) => {
      state.stored = { ...(args.settings as AppSettings) };
      return null;
    })
    .respond("get_app_version", "0.1.8")
    .respond("check_for_update", { updateAvailable: false, currentVersion: "0.1.8" })
    .respond("plugin:autostart|is_enabled", false)
    .respond("get_streamdeck_status", DECK)
    .respond("start_device_login", CODE);
  return {
    state,
    saves: () => fake().requests("save_settings").map((r) => r.args.settings as AppSettings),
  };
}

async function showPage() {
  render(<SettingsPage />);
  await screen.findByRole("heading", { name: "Settings" });
  await waitFor(() => expect(fake().listeners.length).toBe(7));
  await act(async () => {});
}
const settle = () => act(async () => {});
const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement;
const type = (label: string, value: string) => fireEvent.change(field(label), { target: { value } });
const click = async (name: string | RegExp) => {
  fireEvent.click(screen.getByRole("button", { name }));
  await settle();
};
const box = (name: string) => screen.getByRole("checkbox", { name }) as HTMLInputElement;
const errorLine = () => document.querySelector(".error-line")?.textContent ?? "";
const okLine = () => document.querySelector(".ok-line")?.textContent ?? "";

describe("saving", () => {
  it("writes only the changed field onto a freshly read copy", async () => {
    const c = core();
    await showPage();
    type("Channel", "half-typed");
    // Another panel stored a new token meanwhile.
    c.state.stored = { ...c.state.stored, streamDeckToken: "newer" };
    fireEvent.click(box("Run timers only while live"));
    await settle();
    expect(c.saves()).toEqual([{ ...c.state.stored, channel: "chan", timersLiveOnly: true, streamDeckToken: "newer" }]);
    expect(c.state.stored.channel).toBe("chan");

    fireEvent.click(box("Light mode"));
    await settle();
    expect(document.documentElement.getAttribute("data-theme")).toBe("light");
    expect(c.saves()[1]).toMatchObject({ theme: "light", channel: "chan", timersLiveOnly: true });

    await click("Save");
    expect(c.saves()[2]).toMatchObject({ channel: "half-typed", theme: "light", streamDeckToken: "newer" });
    expect(okLine()).toBe("Settings saved.");
  });

  it.each([
    ["Run timers only while live", false],
    ["Light mode", false],
  ])("a failed save puts %s back and shows why", async (name, before) => {
    core();
    fake().fail("save_settings", "database is locked");
    await showPage();
    fireEvent.click(box(name));
    await settle();
    expect(box(name).checked).toBe(before);
    expect(errorLine()).toBe("database is locked");
    expect(document.documentElement.getAttribute("data-theme")).toBe("dark");
  });

  it("launch at login follows the shell, and a refusal keeps the box", async () => {
    core();
    fake().fail("plugin:autostart|enable", "Could not write the autostart entry");
    await showPage();
    fireEvent.click(box("Start Wavelark when I sign in"));
    await settle();
    expect(box("Start Wavelark when I sign in").checked).toBe(false);
    expect(errorLine()).toBe("Could not write the autostart entry");
    fake().respond("plugin:autostart|enable", null);
    fireEvent.click(box("Start Wavelark when I sign in"));
    await settle();
    expect(box("Start Wavelark when I sign in").checked).toBe(true);
    expect(fake().requests("save_settings")).toEqual([]);
  });
});

describe("account", () => {
  it("signs out, then in again from here, and connects the bot", async () => {
    const c = core();
    await showPage();
    await click("Log out");
    expect(okLine()).toBe("Logged out. Use Connect with Twitch to sign in again.");

    type("Client ID", "new-cid");
    await click("Connect with Twitch");
    expect(c.saves().at(-1)).toMatchObject({ clientId: "new-cid" });
    expect(fake().requests("start_device_login")[0].args.scopes).toHaveLength(6);
    expect(fake().requests("plugin:opener|open_url")[0].args.url).toBe(CODE.verificationUri);
    expect(screen.getByLabelText("Sign-in code").textContent).toBe("WDJB-MJHT");
    expect((screen.getByRole("button", { name: "Waiting…" }) as HTMLButtonElement).disabled).toBe(true);

    c.state.stored = { ...c.state.stored, botLogin: "otherbot", channel: "otherbot" };
    act(() => fake().emit("auth-success", { id: "2", login: "otherbot", displayName: "OtherBot" }));
    await settle();
    expect(okLine()).toBe("Connected as otherbot.");
    expect(field("Channel").value).toBe("otherbot");
    expect(fake().requests("connect_bot")).toHaveLength(1);
    expect(screen.queryByLabelText("Sign-in code")).toBeNull();
  });

  it("a refused sign-in ends the wait and shows Twitch's text", async () => {
    core();
    fake().fail("start_device_login", "Twitch refused this Client ID. Check it in the Twitch developer console.");
    await showPage();
    await click("Connect with Twitch");
    expect(errorLine()).toBe("Twitch refused this Client ID. Check it in the Twitch developer console.");
    expect((screen.getByRole("button", { name: "Connect with Twitch" }) as HTMLButtonElement).disabled).toBe(false);

    fake().respond("start_device_login", CODE);
    await click("Connect with Twitch");
    act(() => fake().emit("auth-error", "The sign-in was declined on Twitch. Start it again to connect."));
    await settle();
    expect(errorLine()).toBe("The sign-in was declined on Twitch. Start it again to connect.");
    expect(screen.queryByLabelText("Sign-in code")).toBeNull();
  });

  it("Cancel stops the sign-in in the core too, for the bot's code and the streamer's", async () => {
    core();
    fake().respond("start_streamer_ads_login", CODE);
    await showPage();
    await click("Connect with Twitch");
    const codeBox = screen.getByLabelText("Sign-in code").parentElement as HTMLElement;
    fireEvent.click(within(codeBox).getByRole("button", { name: "Cancel" }));
    await settle();
    expect(fake().requests("cancel_device_login")).toHaveLength(1);
    expect(screen.queryByLabelText("Sign-in code")).toBeNull();
    expect((screen.getByRole("button", { name: "Connect with Twitch" }) as HTMLButtonElement).disabled).toBe(false);

    fireEvent.change(field("Account mode"), { target: { value: "bot" } });
    await click("Authorize streamer for ads");
    await click("Cancel");
    expect(fake().requests("cancel_device_login")).toHaveLength(2);
    expect(screen.queryByLabelText("Streamer ads code")).toBeNull();
  });

  it("an ended session says so beside the connect button until it no longer is the reason", async () => {
    core();
    fake().respond("get_status", makeStatus({ lastError: SESSION_ENDED }));
    await showPage();
    const connect = screen.getByRole("button", { name: "Connect with Twitch" });
    expect(connect.parentElement?.textContent).toContain("Your Twitch session has ended — connect with Twitch again");

    fake().respond("get_status", makeStatus({ connected: true }));
    act(() => fake().emit("status-changed", makeStatus({ connected: true })));
    await settle();
    expect(screen.queryByText(SESSION_ENDED)).toBeNull();
  });

  it("bot mode shows the ad section at once and reconnects after the streamer authorises", async () => {
    const c = core({ channel: "" });
    await showPage();
    expect(screen.queryByText("Ad break triggers")).toBeNull();
    fireEvent.change(field("Account mode"), { target: { value: "bot" } });
    expect(screen.getByText("Ad break triggers")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Authorize streamer for ads" }) as HTMLButtonElement).disabled).toBe(true);
    type("Channel", "Streamer");
    fake().respond("start_streamer_ads_login", CODE);
    await click("Authorize streamer for ads");
    expect(c.saves().at(-1)).toMatchObject({ accountMode: "bot", channel: "Streamer" });
    c.state.stored = { ...c.state.stored, streamerAdsAuthorized: true };
    act(() => fake().emit("ads-auth-success", { id: "3", login: "streamer", displayName: "Streamer" }));
    await settle();
    expect(okLine()).toBe("Streamer ads authorized for Streamer. Reconnect the bot so ad triggers arm.");
    expect(screen.getByText("Streamer ads authorization is saved.")).toBeTruthy();
    expect(fake().sent.map((r) => r.cmd).filter((c) => c.endsWith("_bot"))).toEqual(["disconnect_bot", "connect_bot"]);
  });
});

async function openPanel(title: string) {
  const summary = screen.getByText(title, { selector: ".collapse-title" });
  fireEvent.click(summary);
  await settle();
  return summary.closest("details") as HTMLElement;
}

describe("backup and restore", () => {
  const PREVIEW = { commands: 1, timers: 0, giveaways: 0, automations: 0, exportedAt: "x" };
  const CLASH = "This backup holds names that already exist here (the command “hi”). Nothing was restored.";

  function dialogs(answers: unknown[]) {
    const queue = [...answers];
    fake().respond("plugin:dialog|message", () => queue.shift());
  }

  it("asks with the counts, restores on OK, and offers the replace on a name clash", async () => {
    core();
    fake().respond("plugin:dialog|open", "/tmp/b.wavelark").respond("preview_backup", PREVIEW);
    let restores = 0;
    fake().respond("restore_backup", (args: Record<string, unknown>) => {
      restores += 1;
      if (args.replace !== true) throw CLASH;
      return {};
    });
    dialogs([true, true]);
    await showPage();
    await openPanel("Backup & restore");
    await click("Restore…");
    const questions = fake().requests("plugin:dialog|message").map((r) => r.args.message as string);
    expect(questions[0]).toBe("Restore 1 commands, 0 timers, 0 giveaways, 0 automations, 0 variables?");
    expect(questions[1]).toContain(CLASH);
    expect(questions[1]).toContain("deletes every command, timer, giveaway, automation and variable");
    expect(fake().requests("restore_backup").map((r) => r.args.replace)).toEqual([false, true]);
    expect(restores).toBe(2);
    expect(okLine()).toBe("Backup restored.");
  });

  it.each([
    ["the restore question", [false], 0, ""],
    ["the replace question", [true, false], 1, CLASH],
  ])("Cancel on %s stores nothing more", async (_name, answers, calls, error) => {
    core();
    fake().respond("plugin:dialog|open", "/tmp/b.wavelark").respond("preview_backup", PREVIEW);
    fake().fail("restore_backup", CLASH);
    dialogs(answers);
    await showPage();
    await openPanel("Backup & restore");
    await click("Restore…");
    expect(fake().requests("restore_backup")).toHaveLength(calls);
    expect(errorLine()).toBe(error);
    expect(okLine()).toBe("");
  });

  it("shows export and preview failures, and waits while one runs", async () => {
    core();
    let finish: (v: unknown) => void = () => {};
    fake().respond("plugin:dialog|save", "/tmp/out.wavelark");
    fake().respond("export_backup", () => new Promise((r) => (finish = r)));
    await showPage();
    await openPanel("Backup & restore");
    await click("Backup now");
    expect((screen.getByRole("button", { name: "Backing up…" }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole("button", { name: "Restore…" }) as HTMLButtonElement).disabled).toBe(true);
    await act(async () => finish(null));
    expect(okLine()).toBe("Backup saved.");
    expect(fake().requests("plugin:dialog|save")[0].args.options).toMatchObject({ defaultPath: "backup.wavelark" });

    fake().respond("plugin:dialog|open", "/tmp/zip.zip").fail("preview_backup", "Invalid backup: missing backup.json");
    await click("Restore…");
    expect(errorLine()).toBe("Invalid backup: missing backup.json");
  });

  it("says what a damaged database's backup lacks, beside its button", async () => {
    core();
    fake().respond("plugin:dialog|save", "/tmp/out.wavelark").respond("export_backup", { leftOut: ["commands", "timers"] });
    await showPage();
    await openPanel("Backup & restore");
    await click("Backup now");
    expect(errorLine()).toBe(
      "Backup saved without your commands, timers: that part of the database is damaged and could not be read.",
    );
    expect(okLine()).toBe("");
  });
});

describe("reset", () => {
  it.each([
    ["reset", true],
    [" RESET ", true],
    ["", false],
    ["RESET.", false],
    ["RESETS", false],
  ])("typing %j enables Erase everything: %s", async (typed, enabled) => {
    core();
    await showPage();
    await openPanel("Reset");
    await click("Reset Wavelark…");
    await click("Continue");
    type("Confirmation", typed);
    expect((screen.getByRole("button", { name: "Erase everything" }) as HTMLButtonElement).disabled).toBe(!enabled);
  });

  it("erases after two steps and starts afresh in dark; a failure closes the dialog", async () => {
    core({ theme: "light" });
    const reload = vi.spyOn(frontEnd, "reload").mockImplementation(() => {});
    fake().fail("reset_app", "database is locked");
    await showPage();
    await openPanel("Reset");
    const opener = screen.getByRole("button", { name: "Reset Wavelark…" });
    opener.focus();
    await click("Reset Wavelark…");
    expect(screen.getByRole("dialog", { name: "Reset Wavelark?" })).toBeTruthy();
    fireEvent.keyDown(screen.getByRole("dialog"), { key: "Escape" });
    await settle();
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(opener);
    await click("Reset Wavelark…");
    await click("Continue");
    expect(document.activeElement).toBe(field("Confirmation"));
    type("Confirmation", "reset");
    await click("Erase everything");
    expect(errorLine()).toBe("database is locked");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(reload).not.toHaveBeenCalled();

    fake().respond("reset_app", null);
    await click("Reset Wavelark…");
    await click("Continue");
    expect(field("Confirmation").value).toBe("");
    type("Confirmation", "RESET");
    await click("Erase everything");
    expect(reload).toHaveBeenCalledTimes(1);
    expect(document.documentElement.getAttribute("data-theme")).toBe("dark");
    reload.mockRestore();
  });
});

describe("StreamElements import", () => {
  const PREVIEW = {
    commands: [
      { id: "c1", name: "discord", response: "Join!", enabled: true },
      { id: "c2", name: "lurk", response: "Lurking", enabled: true },
    ],
    timers: [{ id: "t1", name: "Hydrate", interval: 15, message: "Drink", enabled: true }],
    variables: [{ id: "v1", name: "title", value: "Hello" }],
    automations: null,
  };

  it("ticks everything, sends the ids in the order ticked, and reports the counts", async () => {
    core();
    fake()
      .respond("plugin:dialog|open", "/tmp/se.zip")
      .respond("parse_streamelements_zip", PREVIEW)
      .respond("import_streamelements", {
        importedCommands: 1,
        importedTimers: 1,
        importedVariables: 1,
        importedAutomations: 0,
        skipped: 1,
      });
    await showPage();
    const panel = await openPanel("StreamElements Import");
    await click("Choose ZIP");
    expect(within(panel).getByText("!discord")).toBeTruthy();
    expect(within(panel).getByText("${title}")).toBeTruthy();
    expect(within(panel).getByText("Hydrate").parentElement?.textContent).toBe("Hydrate · every 15m");
    expect(within(panel).getByText("Automations (0)")).toBeTruthy();

    const discord = within(panel).getByRole("checkbox", { name: /!discord/ });
    fireEvent.click(discord);
    fireEvent.click(discord);
    fireEvent.change(within(panel).getByLabelText("If a command or variable name already exists"), {
      target: { value: "overwrite" },
    });
    await click("Import selected");
    expect(fake().requests("import_streamelements")[0].args).toEqual({
      path: "/tmp/se.zip",
      commandIds: ["c2", "c1"],
      timerIds: ["t1"],
      variableIds: ["v1"],
      automationIds: [],
      onCollision: "overwrite",
    });
    expect(within(panel).getByText(/^Imported/).textContent).toBe(
      "Imported 1 commands, 1 timers, 1 variables, 0 automations (skipped 1).",
    );

    await click("None");
    await click("Import selected");
    expect(fake().requests("import_streamelements")[1].args).toMatchObject({
      commandIds: [],
      timerIds: [],
      variableIds: [],
      automationIds: [],
    });
  });

  it("a failed read drops the preview and shows the reader's text", async () => {
    core();
    fake().respond("plugin:dialog|open", "/tmp/se.zip").respond("parse_streamelements_zip", PREVIEW);
    await showPage();
    const panel = await openPanel("StreamElements Import");
    await click("Choose ZIP");
    fake().fail("parse_streamelements_zip", "Not a zip archive");
    await click("Choose ZIP");
    expect(within(panel).getByRole("alert").textContent).toBe("Not a zip archive");
    expect(within(panel).queryByText("!discord")).toBeNull();
    expect(within(panel).getByText(/doesn’t offer a built-in download/)).toBeTruthy();
  });
});

describe("Stream Deck", () => {
  it("installs, hands the fresh settings to the page, and shows the host's refusal", async () => {
    const c = core();
    fake().respond("install_streamdeck_plugin", () => {
      c.state.stored = { ...c.state.stored, streamDeckControlEnabled: true, streamDeckToken: "t" };
      return { ...DECK, installed: true, controlEnabled: true, message: "Installed. Restart Stream Deck if actions don’t appear, then find Wavelark in the action list." };
    });
    await showPage();
    type("Client ID", "unsaved");
    const panel = await openPanel("Stream Deck");
    expect(within(panel).getByText(/Enable control API \(port 1920\)/)).toBeTruthy();
    await click("Install StreamDeck Integration");
    expect((within(panel).getByRole("checkbox") as HTMLInputElement).checked).toBe(true);
    expect(within(panel).getByText(DECK.installPath)).toBeTruthy();
    expect(field("Client ID").value).toBe("cid");
    expect(within(panel).getByText(/^Stream Deck plugin installed/)).toBeTruthy();
  });

  it("where no host is found, says so and offers nothing to press", async () => {
    core();
    const text = "Stream Deck integration is not available on this system: OpenDeck, which runs Stream Deck plugins on Linux, was not found. Install OpenDeck, start it once, then refresh.";
    fake().respond("get_streamdeck_status", { ...DECK, supported: false, installPath: null, message: text });
    await showPage();
    const panel = await openPanel("Stream Deck");
    expect(within(panel).getByText(text)).toBeTruthy();
    expect((within(panel).getByRole("checkbox") as HTMLInputElement).disabled).toBe(true);
    expect((within(panel).getByRole("button", { name: "Install StreamDeck Integration" }) as HTMLButtonElement).disabled).toBe(true);
  });
});
