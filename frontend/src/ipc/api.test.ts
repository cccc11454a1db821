import { describe, expect, it } from "vitest";
import { api, type Api } from "./api";
import { invokeCommand, errorText } from "./invoke";
import { setBridge, BRIDGE_MISSING } from "./bridge";
import { FakeBridge, installFakeBridge } from "../test/fakeBridge";
import type { AppSettings, Automation, ChatCommand, ChatTimer, CustomVariable, Giveaway, MediaClip } from "./types";

const settings: AppSettings = {
  clientId: "abc",
  channel: "chan",
  botLogin: "bot",
  accountMode: "streamer",
  setupComplete: true,
  confirmGiveawayEntry: true,
  timersLiveOnly: false,
  theme: "dark",
  streamDeckControlEnabled: false,
  streamDeckControlPort: 1920,
  streamDeckToken: "",
  streamerAdsAuthorized: false,
};
const cmd: ChatCommand = {
  id: "",
  name: "hi",
  aliases: "",
  response: "Hello ${user}",
  enabled: true,
  permission: "everyone",
  globalCooldown: 5,
  userCooldown: 15,
  mediaId: null,
};
const timer: ChatTimer = { id: "", name: "t", message: "m", intervalMins: 10, minChatLines: 0, enabled: true, liveOnly: false };
const gw: Giveaway = {
  id: "",
  title: "G",
  prize: "P",
  entryCommand: "!enter",
  drawCommand: "!pickwinner",
  durationMins: null,
  winnerCount: 1,
  eligibility: "everyone",
  excludeMods: false,
  confirmEntry: false,
  announceTemplate: "x",
  enabled: true,
};
const auto: Automation = {
  id: "",
  name: "a",
  triggerType: "raid",
  actionType: "chat",
  actionPayload: "hi",
  enabled: true,
  cooldownSecs: 0,
};
const clip: MediaClip = {
  id: "c1",
  name: "Clip",
  mediaType: "image",
  fileName: "c1.png",
  durationMs: 5000,
  volume: 80,
  overlayX: 4,
  overlayY: 2,
  overlayW: 8,
  overlayH: 5,
  alwaysShow: false,
  chromaKey: "",
  chromaTolerance: 64,
};
const variable: CustomVariable = { id: "", name: "v", value: "1" };
const restore = {
  path: "/tmp/b.wavelark",
  includeCommands: true,
  includeTimers: true,
  includeGiveaways: true,
  includeAutomations: true,
  includeVariables: true,
  replace: false,
};

// method, arguments it is called with, command it must send, argument object it must send
type Row = [keyof Api, unknown[], string, Record<string, unknown>];
const rows: Row[] = [
  ["getStatus", [], "get_status", {}],
  ["getSettings", [], "get_settings", {}],
  ["recheckKeychain", [], "get_settings", { recheckKeychain: true }],
  ["saveSettings", [settings], "save_settings", { settings }],
  ["startDeviceLogin", [["chat:read", "chat:edit"]], "start_device_login", { scopes: ["chat:read", "chat:edit"] }],
  ["startStreamerAdsLogin", [], "start_streamer_ads_login", {}],
  ["cancelDeviceLogin", [], "cancel_device_login", {}],
  ["logout", [], "logout", {}],
  ["connectBot", [], "connect_bot", {}],
  ["disconnectBot", [], "disconnect_bot", {}],
  ["sendChat", ["hello"], "send_chat", { message: "hello" }],
  ["listCommands", [], "list_commands", {}],
  ["upsertCommand", [cmd], "upsert_command", { cmd }],
  ["deleteCommand", ["id1"], "delete_command", { id: "id1" }],
  ["listTimers", [], "list_timers", {}],
  ["upsertTimer", [timer], "upsert_timer", { timer }],
  ["deleteTimer", ["id2"], "delete_timer", { id: "id2" }],
  ["listGiveaways", [], "list_giveaways", {}],
  ["upsertGiveaway", [gw], "upsert_giveaway", { gw }],
  ["deleteGiveaway", ["id3"], "delete_giveaway", { id: "id3" }],
  ["getActiveGiveaway", [], "get_active_giveaway", {}],
  ["listGiveawayHistory", [50], "list_giveaway_history", { limit: 50 }],
  ["startGiveaway", ["id4"], "start_giveaway", { id: "id4" }],
  ["stopGiveaway", [], "stop_giveaway", {}],
  ["drawGiveaway", [], "draw_giveaway", {}],
  ["listAutomations", [], "list_automations", {}],
  ["upsertAutomation", [auto], "upsert_automation", { auto }],
  ["deleteAutomation", ["id5"], "delete_automation", { id: "id5" }],
  ["testAutomation", ["id6"], "test_automation", { id: "id6" }],
  ["getOverlayInfo", [], "get_overlay_info", {}],
  ["listMedia", [], "list_media", {}],
  ["importMedia", ["/x/a.png", "Named"], "import_media", { path: "/x/a.png", name: "Named" }],
  ["upsertMedia", [clip], "upsert_media", { clip }],
  ["deleteMedia", ["id7"], "delete_media", { id: "id7" }],
  ["testMedia", ["id8"], "test_media", { id: "id8" }],
  ["listVariables", [], "list_variables", {}],
  ["upsertVariable", [variable], "upsert_variable", { var: variable }],
  ["deleteVariable", ["id9"], "delete_variable", { id: "id9" }],
  ["parseSeZip", ["/x/se.zip"], "parse_streamelements_zip", { path: "/x/se.zip" }],
  [
    "importSe",
    ["/x/se.zip", ["c"], ["t"], [], ["a"], "skip"],
    "import_streamelements",
    { path: "/x/se.zip", commandIds: ["c"], timerIds: ["t"], variableIds: [], automationIds: ["a"], onCollision: "skip" },
  ],
  ["exportBackup", ["/x/b.wavelark"], "export_backup", { path: "/x/b.wavelark" }],
  ["previewBackup", ["/x/b.wavelark"], "preview_backup", { path: "/x/b.wavelark" }],
  ["restoreBackup", [restore], "restore_backup", restore],
  ["completeSetup", [], "complete_setup", {}],
  ["getAppVersion", [], "get_app_version", {}],
  ["checkForUpdate", [], "check_for_update", {}],
  ["dismissUpdate", ["0.2.0"], "dismiss_update", { version: "0.2.0" }],
  ["resetApp", [], "reset_app", {}],
  ["checkAppName", ["mybot"], "check_app_name", { name: "mybot" }],
  ["getStreamDeckStatus", [], "get_streamdeck_status", {}],
  ["installStreamDeckPlugin", [], "install_streamdeck_plugin", {}],
  ["setStreamDeckControl", [true], "set_streamdeck_control", { enabled: true }],
];

const fake = installFakeBridge();

describe("api", () => {
  it("has exactly one table row per method: the 51 commands, and the keychain's Retry as a second way to ask for the settings", () => {
    expect(Object.keys(api).sort()).toEqual(rows.map((r) => r[0]).sort());
    expect(rows).toHaveLength(52);
    expect(new Set(rows.map((r) => r[2])).size).toBe(51);
  });

  it.each(rows)("%s sends %s with exactly its argument keys", async (method, callArgs, command, expected) => {
    const answer = { from: command };
    fake().respond(command, answer);
    const fn = api[method] as (...a: unknown[]) => Promise<unknown>;
    await expect(fn(...callArgs)).resolves.toBe(answer);
    expect(fake().sent).toEqual([{ cmd: command, args: expected }]);
    // Exact keys, not merely a superset: stray keys would reach the core's argument reader.
    expect(Object.keys(fake().sent[0].args).sort()).toEqual(Object.keys(expected).sort());
  });

  it.each([
    ["no name", [] as unknown[]],
    ["undefined", [undefined]],
    ["null", [null]],
  ])("importMedia with %s sends name null", async (_label, extra) => {
    await (api.importMedia as (...a: unknown[]) => Promise<unknown>)("/x/a.mp3", ...extra);
    expect(fake().sent[0]).toEqual({ cmd: "import_media", args: { path: "/x/a.mp3", name: null } });
    expect("name" in fake().sent[0].args).toBe(true);
  });

  it("restoreBackup hands over its object itself, not wrapped under a key", async () => {
    await api.restoreBackup(restore);
    expect(fake().sent[0].args).toBe(restore);
  });

  it("passes a command's error text through unchanged", async () => {
    fake().fail("send_chat", "Bot is not connected.");
    await expect(api.sendChat("hi")).rejects.toBe("Bot is not connected.");
    expect(fake().sent).toHaveLength(1);
  });
});

describe("invokeCommand", () => {
  it("sends an empty object when no arguments are given", async () => {
    await invokeCommand("get_status");
    expect(fake().sent).toEqual([{ cmd: "get_status", args: {} }]);
  });

  it("turns a transport that throws into a failed call", async () => {
    setBridge({
      invoke: () => {
        throw "boom";
      },
      transformCallback: () => 0,
      unregisterCallback: () => {},
    });
    await expect(invokeCommand("get_status")).rejects.toBe("boom");
  });

  it("fails with a readable text when no shell bridge is present", async () => {
    setBridge(null);
    delete window.__WAVELARK__;
    await expect(api.getStatus()).rejects.toBe(BRIDGE_MISSING);
  });

  it("uses the object the shell injected into the page", async () => {
    setBridge(null);
    const injected = new FakeBridge().respond("get_app_version", "0.1.8");
    window.__WAVELARK__ = injected;
    try {
      await expect(api.getAppVersion()).resolves.toBe("0.1.8");
      expect(injected.sent).toEqual([{ cmd: "get_app_version", args: {} }]);
    } finally {
      delete window.__WAVELARK__;
    }
  });
});

describe("errorText", () => {
  it.each([
    ["Giveaway not found.", "Giveaway not found."],
    [new Error("x"), "Error: x"],
    [42, "42"],
    [null, "null"],
  ])("%s -> %s", (input, text) => {
    expect(errorText(input)).toBe(text);
  });
});
