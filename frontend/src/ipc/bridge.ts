// The one place that touches the shell's page bridge. Everything else reaches the core through
// invokeCommand / listenEvent, so tests swap the transport with setBridge().
//
// Contract with the desktop shell, which injects window.__WAVELARK__ into every page before any page
// script runs:
//
//   invoke(cmd, args) -> Promise
//     Sends one request. `cmd` is either an application command ("get_status") or a shell operation
//     "plugin:<area>|<operation>". Resolves with the JSON answer (null when there is none) and
//     rejects with the error value, a string for every application command and shell refusal.
//
//   transformCallback(fn, once?) -> number
//     Registers a page callback and returns the numeric id the shell uses to call it later.
//   unregisterCallback(id)
//     Drops that callback; a later delivery to the id reaches nothing.
//
// Shell operations the front end sends, with their argument objects:
//   "plugin:event|listen"        { event, target: { kind: "Any" }, handler: <callback id> } -> listener id
//       each event is delivered by calling the callback with { event, id: <listener id>, payload }
//   "plugin:event|unlisten"      { event, eventId: <listener id> }
//   "plugin:dialog|open"         { options: { multiple?, directory?, filters?: [{ name, extensions }],
//                                  defaultPath?, title? } } -> path | path[] | null (cancelled)
//   "plugin:dialog|save"         { options: { filters?, defaultPath?, title? } } -> path | null
//   "plugin:dialog|message"      { message, title?, kind? }                    -> answered when closed
//                                { message, title?, kind?, buttons: "OkCancel" } -> true for OK, false for Cancel
//   "plugin:opener|open_url"     { url }  (never `with`: only the system's default handler)
//   "plugin:autostart|is_enabled" {} -> boolean;  "plugin:autostart|enable" {};  "plugin:autostart|disable" {}

export type BridgeArgs = Record<string, unknown>;

export interface WavelarkBridge {
  invoke(cmd: string, args: BridgeArgs): Promise<unknown>;
  transformCallback(fn: (message: unknown) => void, once?: boolean): number;
  unregisterCallback(id: number): void;
}

declare global {
  interface Window {
    __WAVELARK__?: WavelarkBridge;
  }
}

export const BRIDGE_MISSING = "The Wavelark shell bridge is not available.";

// Stands in when the page runs outside the shell (a plain browser): every request fails with one
// readable text instead of a TypeError somewhere in a page.
const missingBridge: WavelarkBridge = {
  invoke: () => Promise.reject(BRIDGE_MISSING),
  transformCallback: () => {
    throw BRIDGE_MISSING;
  },
  unregisterCallback: () => {},
};

let replacement: WavelarkBridge | null = null;

/** The transport in use: a test's replacement, else the shell's injected object. */
export function bridge(): WavelarkBridge {
  if (replacement) return replacement;
  if (typeof window !== "undefined" && window.__WAVELARK__) return window.__WAVELARK__;
  return missingBridge;
}

/** Replaces the transport (tests); null goes back to the shell's object. */
export function setBridge(next: WavelarkBridge | null): void {
  replacement = next;
}
