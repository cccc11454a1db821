import { bridge, type BridgeArgs } from "./bridge";

/**
 * Sends one named request to the shell and settles with its answer, or fails with the error value
 * unchanged (for the core's commands, one human-readable text).
 */
export function invokeCommand<T = unknown>(cmd: string, args: BridgeArgs = {}): Promise<T> {
  try {
    return bridge().invoke(cmd, args) as Promise<T>;
  } catch (err) {
    // A transport that throws instead of rejecting still reaches the caller as a failed call.
    return Promise.reject(err);
  }
}

/** A failure as the text a page shows: a text stays itself, anything else in its text form. */
export function errorText(err: unknown): string {
  return typeof err === "string" ? err : String(err);
}
