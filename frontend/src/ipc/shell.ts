import { invokeCommand } from "./invoke";

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  multiple?: boolean;
  directory?: boolean;
  filters?: DialogFilter[];
  defaultPath?: string;
  title?: string;
}

export interface SaveDialogOptions {
  filters?: DialogFilter[];
  defaultPath?: string;
  title?: string;
}

export type MessageKind = "info" | "warning" | "error";

export interface MessageOptions {
  title?: string;
  kind?: MessageKind;
  /** Ask a question: the box shows OK and Cancel and the call answers which one was chosen. */
  question?: boolean;
}

/** Native open dialog. The chosen path; null when cancelled; a list only when `multiple` was asked. */
export function openFileDialog(
  options: OpenDialogOptions = {},
): Promise<string | string[] | null> {
  return invokeCommand<string | string[] | null>("plugin:dialog|open", { options });
}

/** Native save dialog. The chosen path, or null when cancelled. */
export function saveFileDialog(options: SaveDialogOptions = {}): Promise<string | null> {
  return invokeCommand<string | null>("plugin:dialog|save", { options });
}

/**
 * Native message box. Settles when the user closes it; for a question, with true for OK and false
 * for Cancel (a plain notice settles with false).
 */
export async function showMessage(message: string, options: MessageOptions = {}): Promise<boolean> {
  const args: Record<string, unknown> = { message };
  if (options.title !== undefined) args.title = options.title;
  if (options.kind !== undefined) args.kind = options.kind;
  if (options.question) args.buttons = "OkCancel";
  const answer = await invokeCommand<unknown>("plugin:dialog|message", args);
  return options.question === true && answer === true;
}

/** Opens an address with the system's default handler; fails with the shell's refusal text. */
export async function openExternal(url: string): Promise<void> {
  await invokeCommand("plugin:opener|open_url", { url });
}

export async function isLaunchAtLoginEnabled(): Promise<boolean> {
  return (await invokeCommand<boolean>("plugin:autostart|is_enabled")) === true;
}

export async function enableLaunchAtLogin(): Promise<void> {
  await invokeCommand("plugin:autostart|enable");
}

export async function disableLaunchAtLogin(): Promise<void> {
  await invokeCommand("plugin:autostart|disable");
}

// The dialogs the pages open, frozen all the way down so no caller can alter one after handing it over.
function deepFreeze<T>(value: T): T {
  if (value && typeof value === "object") {
    for (const inner of Object.values(value)) deepFreeze(inner);
    Object.freeze(value);
  }
  return value;
}

export const dialogPresets = deepFreeze({
  mediaOpen: {
    multiple: false,
    filters: [
      {
        name: "Media",
        extensions: ["mp3", "wav", "ogg", "m4a", "gif", "png", "jpg", "jpeg", "webp", "mp4", "webm", "mov"],
      },
    ],
  } satisfies OpenDialogOptions,
  streamElementsOpen: {
    multiple: false,
    filters: [{ name: "StreamElements export", extensions: ["zip"] }],
  } satisfies OpenDialogOptions,
  backupOpen: {
    filters: [{ name: "Wavelark backup", extensions: ["wavelark", "zip"] }],
  } satisfies OpenDialogOptions,
  backupSave: {
    filters: [{ name: "Wavelark backup", extensions: ["wavelark"] }],
    defaultPath: "backup.wavelark",
  } satisfies SaveDialogOptions,
});

/** Ends Wavelark as the tray's "Quit" does: the bot stops cleanly and the process exits. */
export async function quitApp(): Promise<void> {
  await invokeCommand("plugin:app|quit");
}

/** Whether a tray host shows Wavelark's icon now (a closed window then keeps running in the tray). */
export async function hasTray(): Promise<boolean> {
  return (await invokeCommand<boolean>("plugin:app|has_tray")) === true;
}
