import { useEffect, useRef } from "react";
import { listenEvent, type UnlistenFn } from "../ipc";
import type { EventName, EventPayloads } from "../ipc/types";

/**
 * Listens to one core event while the calling component is shown. The latest handler is always the
 * one called; a subscription the shell confirms only after the component left is ended at once.
 */
export function useEvent<K extends EventName>(name: K, handler: (payload: EventPayloads[K]) => void): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    const pending: Promise<UnlistenFn | null> = listenEvent(name, (event) => latest.current(event.payload)).catch(
      () => null,
    );
    return () => {
      void pending.then((unlisten) => unlisten?.());
    };
  }, [name]);
}
