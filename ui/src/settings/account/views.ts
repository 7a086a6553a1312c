// What the views read of the account: the settings view who is signed in, the
// composer the token and the quota. Each gets a small store of just its
// fields, so a view re-renders only when what it reads changes.

import { createStore, type StoreApi } from "zustand/vanilla";
import { useAuthStore, type AuthState } from "./authStore";

/** A store that follows the fields `pick` takes from the account store. */
function follow<T extends object>(pick: (state: AuthState) => T): StoreApi<T> {
  const view = createStore<T>()(() => pick(useAuthStore.getState()));
  useAuthStore.subscribe((state) => {
    const next = pick(state);
    const shown = view.getState();
    if ((Object.keys(next) as (keyof T)[]).some((key) => next[key] !== shown[key])) view.setState(next, true);
  });
  return view;
}

/** Who is signed in, as the settings view reads it. */
export interface AccountSignIn {
  accessToken: string;
  /** "authenticated" when signed in; anything else counts as signed out. */
  status: string;
}

/** The part of the account the composer reads. */
export interface AccountQuota {
  accessToken: string;
  quota: { remaining: number } | null;
}

export const accountSignIn: StoreApi<AccountSignIn> = follow(({ accessToken, status }) => ({ accessToken, status }));
export const accountQuota: StoreApi<AccountQuota> = follow(({ accessToken, quota }) => ({ accessToken, quota }));

/** The start-up step: restores the stored sign-in (never throws; a failure is left in the store). */
export function bootstrapAuth(): Promise<void> {
  return useAuthStore.getState().bootstrap();
}
