// Loads the store and the panel's body on first use (the first recorded
// turn, the first token chip or the first opening of the panel), so that
// start-up carries none of it. Components see the module arrive through
// `useUsageStatsModule`.

import { useEffect, useSyncExternalStore } from "react";
import type * as UsageStatsModule from "./usageStatsModule";

export type LoadedUsageStats = typeof UsageStatsModule;

let loaded: LoadedUsageStats | null = null;
let loading: Promise<LoadedUsageStats> | null = null;
const listeners = new Set<() => void>();

/** The module, loading it the first time; a failed load is tried again at the next call. */
export function loadUsageStats(): Promise<LoadedUsageStats> {
  loading ??= import("./usageStatsModule").then(
    (module) => {
      loaded = module;
      for (const listener of [...listeners]) listener();
      return module;
    },
    (error: unknown) => {
      loading = null;
      throw error;
    },
  );
  return loading;
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

const current = () => loaded;

/** The module once loaded, else null; asks for it when it is not there yet. */
export function useUsageStatsModule(): LoadedUsageStats | null {
  const module = useSyncExternalStore(subscribe, current, current);
  useEffect(() => {
    if (!module) loadUsageStats().catch(() => undefined);
  }, [module]);
  return module;
}
