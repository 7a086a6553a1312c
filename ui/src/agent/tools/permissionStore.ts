// The grants the user gave to file requests: "once" and "session" grants live
// in memory until the application quits, "24h" and "always" grants are saved.
// Every grant is also recorded in the path guard, so the guard lets the tools
// through without asking again.

import { create } from "zustand";
import { createJSONStorage, persist } from "zustand/middleware";
import { immer } from "zustand/middleware/immer";
// Loaded first so that the grants restored below reach the path guard.
import "../../skills/pathGuard";
import { toolLinks, type Capability } from "./toolLinks";

export type GrantCapability = "read" | "write" | "execute";
export type GrantDuration = "once" | "session" | "24h" | "always";

export interface PermissionGrant {
  path: string;
  grantedAt: number;
  /** grantedAt + 24 h for "24h"; null otherwise. */
  expiresAt: number | null;
  capabilities: GrantCapability[];
  duration: GrantDuration;
}

interface PermissionState {
  /** The "24h" and "always" grants; the only part that is saved. */
  persistedGrants: Record<string, PermissionGrant>;
  /** The "once" and "session" grants. */
  sessionGrants: Record<string, PermissionGrant>;
  grantPermission(path: string, capabilities: GrantCapability[], duration: GrantDuration): void;
  hasPermission(path: string, capability: GrantCapability): boolean;
}

export const PERMISSIONS_STORAGE_KEY = "tarvolen-permissions";
export const GRANT_24H_MS = 86_400_000;

/** Backslashes to "/", runs of "/" to one, trailing "/" removed. */
export function normalizePermissionPath(path: string): string {
  const forward = path.replace(/\\/g, "/").replace(/\/{2,}/g, "/");
  return forward.length > 1 ? forward.replace(/\/+$/, "") : forward;
}

function guardCapabilities(capabilities: readonly GrantCapability[]): Capability[] {
  return capabilities.filter((c): c is Capability => c === "read" || c === "write");
}

function recordInGuard(grant: PermissionGrant): void {
  const capabilities = guardCapabilities(grant.capabilities);
  if (capabilities.length > 0) toolLinks().grantPathAccess(grant.path, capabilities);
}

function isLive(grant: PermissionGrant, now: number): boolean {
  return grant.expiresAt === null || grant.expiresAt > now;
}

function covers(grantPath: string, path: string): boolean {
  return path === grantPath || path.startsWith(grantPath.endsWith("/") ? grantPath : `${grantPath}/`);
}

export const usePermissionStore = create<PermissionState>()(
  persist(
    immer((set, get) => ({
      persistedGrants: {},
      sessionGrants: {},
      grantPermission(path, capabilities, duration) {
        const now = Date.now();
        const grant: PermissionGrant = {
          path: normalizePermissionPath(path),
          grantedAt: now,
          expiresAt: duration === "24h" ? now + GRANT_24H_MS : null,
          capabilities: [...capabilities],
          duration,
        };
        recordInGuard(grant);
        set((state) => {
          const map = duration === "24h" || duration === "always" ? state.persistedGrants : state.sessionGrants;
          map[grant.path] = grant;
        });
      },
      hasPermission(path, capability) {
        const now = Date.now();
        const target = normalizePermissionPath(path);
        const { persistedGrants, sessionGrants } = get();
        const grants = [...Object.values(persistedGrants).filter((g) => isLive(g, now)), ...Object.values(sessionGrants)];
        return grants.some((g) => g.capabilities.includes(capability) && covers(g.path, target));
      },
    })),
    {
      name: PERMISSIONS_STORAGE_KEY,
      version: 1,
      storage: createJSONStorage(() => localStorage),
      partialize: (state) => ({ persistedGrants: state.persistedGrants }),
      merge: (persisted, current) => {
        const now = Date.now();
        const saved = (persisted as { persistedGrants?: Record<string, PermissionGrant> } | undefined)?.persistedGrants ?? {};
        const persistedGrants: Record<string, PermissionGrant> = {};
        for (const [key, grant] of Object.entries(saved)) {
          if (grant && typeof grant.path === "string" && Array.isArray(grant.capabilities) && isLive(grant, now)) {
            persistedGrants[key] = grant;
          }
        }
        return { ...current, persistedGrants };
      },
      onRehydrateStorage: () => (state) => {
        for (const grant of Object.values(state?.persistedGrants ?? {}) as PermissionGrant[]) recordInGuard(grant);
      },
    },
  ),
);

export function grantPermission(path: string, capabilities: GrantCapability[], duration: GrantDuration): void {
  usePermissionStore.getState().grantPermission(path, capabilities, duration);
}

export function hasPermission(path: string, capability: GrantCapability): boolean {
  return usePermissionStore.getState().hasPermission(path, capability);
}
