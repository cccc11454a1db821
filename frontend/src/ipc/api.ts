import { invokeCommand } from "./invoke";
import type {
  ActiveGiveawayView,
  AppSettings,
  Automation,
  BackupPreview,
  ChatCommand,
  ChatTimer,
  CollisionPolicy,
  CustomVariable,
  DeviceCodeResponse,
  ExportOutcome,
  Giveaway,
  GiveawayRunHistory,
  GiveawayWinner,
  ImportResult,
  MediaClip,
  NameCheckResult,
  OverlayInfo,
  RestoreBackupRequest,
  RuntimeStatus,
  SeImportPreview,
  StreamDeckStatus,
  UpdateCheck,
} from "./types";

// One method per core command. Each sends exactly the command's name and argument keys and hands
// back the pending answer unchanged; commands without a result answer null.
export const api = {
  getStatus: () => invokeCommand<RuntimeStatus>("get_status"),
  getSettings: () => invokeCommand<AppSettings>("get_settings"),
  /** The settings, after asking the keychain again (the Retry after the streamer unlocked it). */
  recheckKeychain: () => invokeCommand<AppSettings>("get_settings", { recheckKeychain: true }),
  saveSettings: (settings: AppSettings) => invokeCommand<null>("save_settings", { settings }),
  startDeviceLogin: (scopes: string[]) =>
    invokeCommand<DeviceCodeResponse>("start_device_login", { scopes }),
  startStreamerAdsLogin: () => invokeCommand<DeviceCodeResponse>("start_streamer_ads_login"),
  cancelDeviceLogin: () => invokeCommand<null>("cancel_device_login"),
  logout: () => invokeCommand<null>("logout"),
  connectBot: () => invokeCommand<null>("connect_bot"),
  disconnectBot: () => invokeCommand<null>("disconnect_bot"),
  sendChat: (message: string) => invokeCommand<null>("send_chat", { message }),

  listCommands: () => invokeCommand<ChatCommand[]>("list_commands"),
  upsertCommand: (cmd: ChatCommand) => invokeCommand<ChatCommand>("upsert_command", { cmd }),
  deleteCommand: (id: string) => invokeCommand<null>("delete_command", { id }),

  listTimers: () => invokeCommand<ChatTimer[]>("list_timers"),
  upsertTimer: (timer: ChatTimer) => invokeCommand<ChatTimer>("upsert_timer", { timer }),
  deleteTimer: (id: string) => invokeCommand<null>("delete_timer", { id }),

  listGiveaways: () => invokeCommand<Giveaway[]>("list_giveaways"),
  upsertGiveaway: (gw: Giveaway) => invokeCommand<Giveaway>("upsert_giveaway", { gw }),
  deleteGiveaway: (id: string) => invokeCommand<null>("delete_giveaway", { id }),
  getActiveGiveaway: () => invokeCommand<ActiveGiveawayView | null>("get_active_giveaway"),
  listGiveawayHistory: (limit: number) =>
    invokeCommand<GiveawayRunHistory[]>("list_giveaway_history", { limit }),
  startGiveaway: (id: string) => invokeCommand<null>("start_giveaway", { id }),
  stopGiveaway: () => invokeCommand<null>("stop_giveaway"),
  drawGiveaway: () => invokeCommand<GiveawayWinner[]>("draw_giveaway"),

  listAutomations: () => invokeCommand<Automation[]>("list_automations"),
  upsertAutomation: (auto: Automation) =>
    invokeCommand<Automation>("upsert_automation", { auto }),
  deleteAutomation: (id: string) => invokeCommand<null>("delete_automation", { id }),
  testAutomation: (id: string) => invokeCommand<null>("test_automation", { id }),

  getOverlayInfo: () => invokeCommand<OverlayInfo>("get_overlay_info"),
  listMedia: () => invokeCommand<MediaClip[]>("list_media"),
  importMedia: (path: string, name?: string | null) =>
    invokeCommand<MediaClip>("import_media", { path, name: name ?? null }),
  upsertMedia: (clip: MediaClip) => invokeCommand<MediaClip>("upsert_media", { clip }),
  deleteMedia: (id: string) => invokeCommand<null>("delete_media", { id }),
  testMedia: (id: string) => invokeCommand<null>("test_media", { id }),

  listVariables: () => invokeCommand<CustomVariable[]>("list_variables"),
  upsertVariable: (variable: CustomVariable) =>
    invokeCommand<CustomVariable>("upsert_variable", { var: variable }),
  deleteVariable: (id: string) => invokeCommand<null>("delete_variable", { id }),

  parseSeZip: (path: string) => invokeCommand<SeImportPreview>("parse_streamelements_zip", { path }),
  importSe: (
    path: string,
    commandIds: string[],
    timerIds: string[],
    variableIds: string[],
    automationIds: string[],
    onCollision: CollisionPolicy,
  ) =>
    invokeCommand<ImportResult>("import_streamelements", {
      path,
      commandIds,
      timerIds,
      variableIds,
      automationIds,
      onCollision,
    }),
  exportBackup: (path: string) => invokeCommand<ExportOutcome | null>("export_backup", { path }),
  previewBackup: (path: string) => invokeCommand<BackupPreview>("preview_backup", { path }),
  // The request's keys are the command's own top-level arguments, so it travels unwrapped.
  restoreBackup: (request: RestoreBackupRequest) =>
    invokeCommand<ImportResult>("restore_backup", request as unknown as Record<string, unknown>),

  completeSetup: () => invokeCommand<null>("complete_setup"),
  getAppVersion: () => invokeCommand<string>("get_app_version"),
  checkForUpdate: () => invokeCommand<UpdateCheck>("check_for_update"),
  dismissUpdate: (version: string) => invokeCommand<null>("dismiss_update", { version }),
  resetApp: () => invokeCommand<null>("reset_app"),
  checkAppName: (name: string) => invokeCommand<NameCheckResult>("check_app_name", { name }),

  getStreamDeckStatus: () => invokeCommand<StreamDeckStatus>("get_streamdeck_status"),
  installStreamDeckPlugin: () => invokeCommand<StreamDeckStatus>("install_streamdeck_plugin"),
  setStreamDeckControl: (enabled: boolean) =>
    invokeCommand<StreamDeckStatus>("set_streamdeck_control", { enabled }),
};

export type Api = typeof api;
