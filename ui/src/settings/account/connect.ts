// Connects the account store to the modules that read the account through
// links of their own: the settings view (who is signed in), the chat view's
// composer (token and quota) and the agent loop (is the quota used up). Each
// link gets a small store of just its fields, so a view re-renders only when
// what it reads changes.

import { createStore, type StoreApi } from "zustand/vanilla";
import { connectLoop } from "../../agent/loop/loopLinks";
import { connectChatView, type AccountState } from "../../app/chat/chatViewLinks";
import { connectSettingsView, type CloudAccountState } from "../../app/settings-view/settingsViewLinks";
import { isQuotaExhausted, useAuthStore, type AuthState } from "./authStore";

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

export function connectAccount(): void {
  connectSettingsView({
    accountStore: follow<CloudAccountState>(({ accessToken, status }) => ({ accessToken, status })),
  });
  connectChatView({
    accountStore: follow<AccountState>(({ accessToken, quota }) => ({ accessToken, quota })),
  });
  connectLoop({ isQuotaExhausted });
}

/** The start-up step: restores the stored sign-in (never throws; a failure is left in the store). */
export function bootstrapAuth(): Promise<void> {
  return useAuthStore.getState().bootstrap();
}
