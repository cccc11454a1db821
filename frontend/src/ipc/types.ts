// JSON forms of the records and results the core exchanges with the front end.
// Keys are listed in the order the core writes them.

export interface RuntimeStatus {
  connected: boolean;
  connecting: boolean;
  botLogin: string | null;
  channel: string | null;
  live: boolean;
  lastError: string | null;
  chatLines: number;
  setupComplete: boolean;
  adsListening: boolean;
  adsError: string | null;
  /** The bot runs, but its chat connection was lost and is being opened again. */
  reconnecting: boolean;
}

export type KeychainPhase = "checking" | "ready" | "failed";

export interface AppSettings {
  clientId: string;
  channel: string;
  botLogin: string;
  accountMode: string;
  setupComplete: boolean;
  confirmGiveawayEntry: boolean;
  timersLiveOnly: boolean;
  theme: string;
  streamDeckControlEnabled: boolean;
  streamDeckControlPort: number;
  streamDeckToken: string;
  streamerAdsAuthorized: boolean;
  /** Where the keychain stands; the core never waits for it to answer (older cores leave it out). */
  keychain?: KeychainPhase;
  /** What the keychain said when it failed (locked, dismissed, missing): with what to do. */
  keychainError?: string;
}

export type ActivityKind = "command" | "timer" | "automation" | "media" | "giveaway" | "chat";

export interface ActivityEntry {
  id: string;
  at: string;
  kind: ActivityKind;
  title: string;
  detail: string;
  path: string;
  entityId: string | null;
}

export interface TwitchUser {
  id: string;
  login: string;
  displayName: string;
}

/** What an export could not read from a damaged database ("commands", "timers", …); null when it took all. */
export interface ExportOutcome {
  leftOut: string[];
}

export interface DeviceCodeResponse {
  userCode: string;
  verificationUri: string;
  interval: number;
  expiresIn: number;
}

/** "everyone", "sub", "vip", "mod" or "broadcaster"; a stored value outside these is kept and shown. */
export type Permission = string;

export interface ChatCommand {
  id: string;
  name: string;
  aliases: string;
  response: string;
  enabled: boolean;
  permission: Permission;
  globalCooldown: number;
  userCooldown: number;
  mediaId: string | null;
}

export interface ChatTimer {
  id: string;
  name: string;
  message: string;
  intervalMins: number;
  minChatLines: number;
  enabled: boolean;
  liveOnly: boolean;
}

export interface CustomVariable {
  id: string;
  name: string;
  value: string;
}

export interface Giveaway {
  id: string;
  title: string;
  prize: string;
  entryCommand: string;
  drawCommand: string;
  durationMins: number | null;
  winnerCount: number;
  eligibility: string;
  excludeMods: boolean;
  confirmEntry: boolean;
  announceTemplate: string;
  enabled: boolean;
}

export interface GiveawayWinner {
  userId: string;
  login: string;
}

export interface ActiveGiveawayView {
  giveaway: Giveaway;
  runId: string;
  status: string;
  startedAt: string;
  endsAt: string | null;
  entryCount: number;
  winners: GiveawayWinner[];
}

export interface GiveawayRunHistory {
  runId: string;
  giveawayId: string;
  title: string;
  prize: string;
  startedAt: string;
  endsAt: string | null;
  entryCount: number;
  winners: GiveawayWinner[];
}

export type AutomationAction =
  | "chat"
  | "play_media"
  | "enable_command"
  | "disable_command"
  | "enable_timer"
  | "disable_timer";

export interface Automation {
  id: string;
  name: string;
  // Any channel event name the chat connection passes on is a valid trigger, not only the known ones.
  triggerType: string;
  actionType: string;
  actionPayload: string;
  enabled: boolean;
  cooldownSecs: number;
}

/** "sound", "image", "gif" or "video"; a stored value outside these is kept and shown. */
export type MediaType = string;

export interface MediaClip {
  id: string;
  name: string;
  mediaType: MediaType;
  fileName: string;
  durationMs: number;
  volume: number;
  // A clip written before placement and keying existed may lack these; normalizeClip fills them in.
  overlayX?: number | null;
  overlayY?: number | null;
  overlayW?: number | null;
  overlayH?: number | null;
  alwaysShow: boolean;
  chromaKey?: string | null;
  chromaTolerance?: number | null;
}

export interface UpdateCheck {
  currentVersion: string;
  latestVersion: string;
  updateAvailable: boolean;
  dismissed: boolean;
  downloadUrl: string;
  notes: string | null;
}

export type NameCheckStatus = "invalid" | "unchecked" | "available" | "taken" | "unknown";

export interface NameCheckResult {
  ok: boolean;
  status: NameCheckStatus;
  message: string;
  suggested: string | null;
}

export interface OverlayInfo {
  url: string;
  port: number;
  running: boolean;
  /** Why the overlay is not running (what happened, what to do); null while it runs. */
  error: string | null;
}

export interface StreamDeckStatus {
  installed: boolean;
  installPath: string | null;
  controlEnabled: boolean;
  controlPort: number;
  controlRunning: boolean;
  hasToken: boolean;
  supported: boolean;
  message: string;
}

export interface BackupPreview {
  commands: number;
  timers: number;
  giveaways: number;
  automations: number;
  variables: number;
  exportedAt: string;
}

export interface ImportResult {
  importedCommands: number;
  importedTimers: number;
  importedGiveaways: number;
  importedAutomations: number;
  importedVariables: number;
  skipped: number;
}

export interface SeCommandPreview {
  id: string;
  name: string;
  response: string;
  enabled: boolean;
}

export interface SeTimerPreview {
  id: string;
  name: string;
  message: string;
  interval: number;
  enabled: boolean;
}

export interface SeVariablePreview {
  id: string;
  name: string;
  value: string;
}

export interface SeAutomationPreview {
  id: string;
  name: string;
  triggerType: string;
  actionPayload: string;
  enabled: boolean;
}

export interface SeImportPreview {
  commands: SeCommandPreview[];
  timers: SeTimerPreview[];
  variables: SeVariablePreview[];
  automations: SeAutomationPreview[];
}

export type CollisionPolicy = "skip" | "overwrite";

export interface RestoreBackupRequest {
  path: string;
  includeCommands: boolean;
  includeTimers: boolean;
  includeGiveaways: boolean;
  includeAutomations: boolean;
  includeVariables: boolean;
  replace: boolean;
}

export interface ChatMessageEvent {
  user: string;
  message: string;
}

/** What "auth-success" carries when the signed-in account could not be read back. */
export interface AuthOkOnly {
  ok: true;
}

/** The events the pages subscribe to, with what each one's payload holds. */
export interface EventPayloads {
  "status-changed": RuntimeStatus;
  "activity-log": ActivityEntry;
  "giveaway-updated": null;
  "chat-message": ChatMessageEvent;
  "auth-success": TwitchUser | AuthOkOnly;
  "auth-error": string;
  "ads-auth-success": TwitchUser;
  "ads-auth-error": string;
  /** The shell's: whether a tray host shows the icon now (it changes when a tray host comes or goes). */
  "tray-changed": boolean;
  /** The keychain answered (or failed to): ask for the settings again. */
  "keychain-changed": null;
}

export type EventName = keyof EventPayloads;
