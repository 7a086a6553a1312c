import { callPage, type BridgeEvent, type UnlistenFn } from "./bridge";

/**
 * Calls `handler` with `{event, id, payload}` each time the event arrives
 * (from the native side or from any page). Resolves with a function that
 * removes the handler; calling it more than once does nothing.
 */
export function listen<T = unknown>(event: string, handler: (event: BridgeEvent<T>) => void): Promise<UnlistenFn> {
  return callPage(async (api) => {
    const remove = await api.event.listen(event, handler as (event: BridgeEvent<unknown>) => void);
    let removed = false;
    return () => {
      if (removed) return;
      removed = true;
      // Removing a handler has nothing useful to report to the caller.
      try {
        Promise.resolve(remove()).catch(() => {});
      } catch {
        // ignored, as above
      }
    };
  });
}

/** Sends an event to every window (and to native listeners). */
export function emit(event: string, payload?: unknown): Promise<void> {
  return callPage((api) => (payload === undefined ? api.event.emit(event) : api.event.emit(event, payload)));
}

/** Sends an event to the windows with the given label. */
export function emitTo(label: string, event: string, payload?: unknown): Promise<void> {
  return callPage((api) =>
    payload === undefined ? api.event.emitTo(label, event) : api.event.emitTo(label, event, payload),
  );
}
