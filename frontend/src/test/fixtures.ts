import type { ActivityEntry, AppSettings, RuntimeStatus } from "../ipc/types";

export function makeStatus(over: Partial<RuntimeStatus> = {}): RuntimeStatus {
  return {
    connected: false,
    connecting: false,
    botLogin: null,
    channel: null,
    live: false,
    lastError: null,
    chatLines: 0,
    setupComplete: false,
    adsListening: false,
    adsError: null,
    reconnecting: false,
    ...over,
  };
}

/** Settings as a fresh installation reads them. */
export function makeSettings(over: Partial<AppSettings> = {}): AppSettings {
  return {
    clientId: "",
    channel: "",
    botLogin: "",
    accountMode: "streamer",
    setupComplete: false,
    confirmGiveawayEntry: true,
    timersLiveOnly: false,
    theme: "dark",
    streamDeckControlEnabled: false,
    streamDeckControlPort: 1920,
    streamDeckToken: "",
    streamerAdsAuthorized: false,
    ...over,
  };
}

export function makeEntry(n: number, over: Partial<ActivityEntry> = {}): ActivityEntry {
  return {
    id: `entry-${n}`,
    at: "2026-03-01T12:34:56Z",
    kind: "command",
    title: `Title ${n}`,
    detail: `Detail ${n}`,
    path: "/commands",
    entityId: `cmd-${n}`,
    ...over,
  };
}
