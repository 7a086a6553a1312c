// A view whose module loads on first use instead of with the root view.

import { lazy, Suspense, useState, type ComponentType } from "react";

export interface LaterView<P extends object = Record<string, never>> {
  /** The view; until its module is there it draws nothing. */
  View: ComponentType<P>;
  /** Loads the module ahead of use; a failure is left to the view's own load. */
  preload: () => Promise<unknown>;
}

export function laterView<P extends object = Record<string, never>>(load: () => Promise<ComponentType<P>>): LaterView<P> {
  let loaded: ComponentType<P> | undefined;
  let pending: Promise<ComponentType<P>> | undefined;
  const get = () => {
    // A failed load is tried again at the next use.
    pending ??= load().then(
      (view) => (loaded = view),
      (error: unknown) => {
        pending = undefined;
        throw error;
      },
    );
    return pending;
  };
  function View(props: P) {
    // Chosen once per mount: swapping the loaded view in for the lazy one later would remount it.
    const [Ready] = useState(() => loaded);
    // One per mount, since a lazy component keeps its failure: mounted again (the error
    // boundary's retry), the view loads again.
    const [Lazy] = useState(() => lazy(() => get().then((view) => ({ default: view }))));
    if (Ready) return <Ready {...props} />;
    return (
      <Suspense fallback={null}>
        <Lazy {...props} />
      </Suspense>
    );
  }
  return { View, preload: () => get().catch(() => undefined) };
}
