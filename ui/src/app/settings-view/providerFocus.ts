// Opens the settings where a model service is set up: its card in the models
// panel, brought into view, or the account for the maker's gateway (its
// credential is the sign-in). Views that report a service's failure use it.

import { isTarvolenProvider, useSettingsStore } from "../../settings";

let requested: string | null = null;

export function openProviderSettings(providerId: string): void {
  if (isTarvolenProvider(providerId)) {
    useSettingsStore.getState().openSystemSettings("account");
    return;
  }
  requested = providerId;
  useSettingsStore.getState().openSystemSettings("ai-services");
}

/** Whether the card of `providerId` was asked for; asking is answered once. */
export function takeProviderFocus(providerId: string): boolean {
  if (requested !== providerId) return false;
  requested = null;
  return true;
}
