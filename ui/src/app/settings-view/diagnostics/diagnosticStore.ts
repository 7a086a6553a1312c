// The results of the health checks and the export choices. The results and
// the time of the last full run survive restarts, so the page opens on what
// was found last time; runs in progress and busy flags do not.

import { create } from "zustand";
import { createJSONStorage, persist } from "zustand/middleware";
import { immer } from "zustand/middleware/immer";
import { createLogger } from "../../../base/logger";
import { runCategoryChecks } from "./diagnosticChecks";
import { DIAGNOSTIC_CATEGORIES, type DiagnosticCategory, type DiagnosticResult } from "./types";

export const DIAGNOSTIC_STORAGE_KEY = "tarvolen-diagnostic-store";

const log = createLogger("diagnostic");

export interface DiagnosticState {
  /** Item id -> result. */
  results: Record<string, DiagnosticResult>;
  lastCheckedAt: number | null;
  isChecking: boolean;
  /** Item id -> true while that item is checked again. */
  reRunning: Record<string, true>;
  exportInProgress: boolean;
  lastExportPath: string | null;
  includeRawText: boolean;

  /** Runs every category at once, showing each category as soon as it is done; nothing while a run is going. */
  runAll(): Promise<void>;
  runCategory(category: DiagnosticCategory): Promise<void>;
  /** Checks one item again by running its category; only that item's result is replaced. */
  runItem(id: string): Promise<void>;
  setIncludeRawText(include: boolean): void;
  setExportInProgress(busy: boolean): void;
  setLastExportPath(path: string | null): void;
  clearResults(): void;
}

type Persisted = Pick<DiagnosticState, "results" | "lastCheckedAt" | "includeRawText" | "lastExportPath">;

function categoryOf(id: string, results: Record<string, DiagnosticResult>): DiagnosticCategory | undefined {
  const known = results[id]?.category;
  if (known) return known;
  const prefix = id.slice(0, id.indexOf(":"));
  return DIAGNOSTIC_CATEGORIES.find((c) => c === prefix);
}

export const useDiagnosticStore = create<DiagnosticState>()(
  persist(
    immer((set, get) => ({
      results: {},
      lastCheckedAt: null,
      isChecking: false,
      reRunning: {},
      exportInProgress: false,
      lastExportPath: null,
      includeRawText: false,

      async runAll() {
        if (get().isChecking) return;
        set((s) => {
          s.isChecking = true;
          s.results = {};
        });
        try {
          await Promise.allSettled(
            DIAGNOSTIC_CATEGORIES.map(async (category) => {
              const items = await runCategoryChecks(category);
              set((s) => {
                for (const item of items) s.results[item.id] = item;
              });
            }),
          );
          set((s) => {
            s.lastCheckedAt = Date.now();
            s.isChecking = false;
          });
        } catch (error) {
          log.error("runAll failed:", error);
          set((s) => {
            s.isChecking = false;
          });
        }
      },

      async runCategory(category) {
        const items = await runCategoryChecks(category);
        set((s) => {
          for (const [id, item] of Object.entries(s.results)) if (item.category === category) delete s.results[id];
          for (const item of items) s.results[item.id] = item;
          s.lastCheckedAt = Date.now();
        });
      },

      async runItem(id) {
        const category = categoryOf(id, get().results);
        if (!category) return;
        set((s) => {
          s.reRunning[id] = true;
        });
        try {
          const fresh = (await runCategoryChecks(category)).find((item) => item.id === id);
          // A category that no longer yields the item keeps the old result.
          if (fresh) {
            set((s) => {
              s.results[id] = fresh;
            });
          }
        } catch (error) {
          log.error("runItem failed:", { id, error });
        } finally {
          set((s) => {
            delete s.reRunning[id];
          });
        }
      },

      setIncludeRawText: (include) => set((s) => void (s.includeRawText = include)),
      setExportInProgress: (busy) => set((s) => void (s.exportInProgress = busy)),
      setLastExportPath: (path) => set((s) => void (s.lastExportPath = path)),
      clearResults: () =>
        set((s) => {
          s.results = {};
          s.lastCheckedAt = null;
        }),
    })),
    {
      name: DIAGNOSTIC_STORAGE_KEY,
      version: 1,
      storage: createJSONStorage(() => localStorage),
      partialize: (s): Persisted => ({
        results: s.results,
        lastCheckedAt: s.lastCheckedAt,
        includeRawText: s.includeRawText,
        lastExportPath: s.lastExportPath,
      }),
    },
  ),
);
