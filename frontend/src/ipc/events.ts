import { bridge } from "./bridge";
import type { EventName, EventPayloads } from "./types";

/** What a handler receives; pages read only `payload`. */
export interface AppEvent<T> {
  event: string;
  id: number;
  payload: T;
}

export type UnlistenFn = () => void;

/**
 * Subscribes `handler` to every later event called `name`, in arrival order. Settles with the
 * function that ends the subscription once the shell has confirmed it; if the shell refuses, the
 * local callback is dropped and the failure is passed on.
 */
export async function listenEvent<K extends EventName>(
  name: K,
  handler: (event: AppEvent<EventPayloads[K]>) => void,
): Promise<UnlistenFn> {
  const transport = bridge();
  let active = true;
  const callbackId = transport.transformCallback((message) => {
    // The shell may still be delivering an event that was already on its way when we unlistened.
    if (active) handler(message as AppEvent<EventPayloads[K]>);
  });

  let eventId: number;
  try {
    eventId = (await transport.invoke("plugin:event|listen", {
      event: name,
      target: { kind: "Any" },
      handler: callbackId,
    })) as number;
  } catch (err) {
    active = false;
    transport.unregisterCallback(callbackId);
    throw err;
  }

  return () => {
    if (!active) return;
    active = false;
    transport.unregisterCallback(callbackId);
    // The handler is already gone; a failed unlisten leaves the page nothing to do about it.
    transport.invoke("plugin:event|unlisten", { event: name, eventId }).catch(() => {});
  };
}
