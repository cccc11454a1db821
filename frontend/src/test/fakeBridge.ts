import { afterEach, beforeEach } from "vitest";
import { setBridge, type BridgeArgs, type WavelarkBridge } from "../ipc/bridge";

export interface SentRequest {
  cmd: string;
  args: BridgeArgs;
}

type Responder = (args: BridgeArgs) => unknown;

// The names the desktop shell answers: the core's commands and the shell operations the pages use.
const KNOWN = new Set([
  "get_status", "get_settings", "save_settings", "start_device_login", "start_streamer_ads_login", "cancel_device_login",
  "logout",
  "connect_bot", "disconnect_bot", "send_chat",
  "list_commands", "upsert_command", "delete_command", "list_timers", "upsert_timer", "delete_timer",
  "list_giveaways", "upsert_giveaway", "delete_giveaway", "get_active_giveaway", "list_giveaway_history",
  "start_giveaway", "stop_giveaway", "draw_giveaway",
  "list_automations", "upsert_automation", "delete_automation", "test_automation",
  "get_overlay_info", "list_media", "import_media", "upsert_media", "delete_media", "test_media",
  "list_variables", "upsert_variable", "delete_variable",
  "parse_streamelements_zip", "import_streamelements", "export_backup", "preview_backup", "restore_backup",
  "complete_setup", "get_app_version", "check_for_update", "dismiss_update", "reset_app", "check_app_name",
  "get_streamdeck_status", "install_streamdeck_plugin", "set_streamdeck_control",
  "plugin:event|listen", "plugin:event|unlisten", "plugin:dialog|open", "plugin:dialog|save",
  "plugin:dialog|message", "plugin:opener|open_url", "plugin:opener|reveal_item_in_dir",
  "plugin:autostart|is_enabled", "plugin:autostart|enable", "plugin:autostart|disable",
  "plugin:app|quit", "plugin:app|has_tray",
]);

interface Listener {
  event: string;
  eventId: number;
  handler: number;
}

/**
 * A stand-in for the shell's page bridge: records every request, answers from per-command
 * responders (null by default), and delivers events the way the shell does, through the callback
 * ids registered with transformCallback. A name the shell does not know is refused with the shell's
 * text, so a misspelt command fails in the test as it would in the window.
 */
export class FakeBridge implements WavelarkBridge {
  readonly sent: SentRequest[] = [];
  readonly callbacks = new Map<number, (message: unknown) => void>();
  readonly listeners: Listener[] = [];
  private readonly responders = new Map<string, Responder>();
  private nextCallbackId = 1;
  private nextEventId = 100;

  /** Answers `cmd` with `value`, or with what the function returns; a thrown value becomes a rejection. */
  respond(cmd: string, value: unknown): this {
    if (!KNOWN.has(cmd)) throw new Error(`the shell knows no command ${cmd}`);
    this.responders.set(cmd, typeof value === "function" ? (value as Responder) : () => value);
    return this;
  }

  /** Makes `cmd` fail with `error`. */
  fail(cmd: string, error: unknown): this {
    return this.respond(cmd, () => {
      throw error;
    });
  }

  invoke(cmd: string, args: BridgeArgs): Promise<unknown> {
    this.sent.push({ cmd, args });
    const responder = this.responders.get(cmd);
    try {
      if (!KNOWN.has(cmd)) throw `command ${cmd} not found`;
      if (responder) return Promise.resolve(responder(args));
      return Promise.resolve(this.builtIn(cmd, args));
    } catch (err) {
      return Promise.reject(err);
    }
  }

  transformCallback(fn: (message: unknown) => void): number {
    const id = this.nextCallbackId++;
    this.callbacks.set(id, fn);
    return id;
  }

  unregisterCallback(id: number): void {
    this.callbacks.delete(id);
  }

  /** Delivers one event to every listener of `event`, as the shell would. */
  emit(event: string, payload: unknown = null): void {
    for (const l of [...this.listeners]) {
      if (l.event !== event) continue;
      this.callbacks.get(l.handler)?.({ event, id: l.eventId, payload });
    }
  }

  requests(cmd: string): SentRequest[] {
    return this.sent.filter((r) => r.cmd === cmd);
  }

  private builtIn(cmd: string, args: BridgeArgs): unknown {
    if (cmd === "plugin:event|listen") {
      const eventId = this.nextEventId++;
      this.listeners.push({ event: args.event as string, eventId, handler: args.handler as number });
      return eventId;
    }
    if (cmd === "plugin:event|unlisten") {
      const i = this.listeners.findIndex((l) => l.eventId === args.eventId && l.event === args.event);
      if (i >= 0) this.listeners.splice(i, 1);
      return null;
    }
    return null;
  }
}

/** Puts a fresh FakeBridge in place for each test of the calling file; returns its getter. */
export function installFakeBridge(): () => FakeBridge {
  let current: FakeBridge;
  beforeEach(() => {
    current = new FakeBridge();
    setBridge(current);
  });
  afterEach(() => setBridge(null));
  return () => current;
}
