// Which model a one-shot call talks to: the active provider's protocol,
// endpoint, model and credential, as the settings hold them now.

import { getActiveProvider, getActiveProviderCredential, getEffectiveModel, useSettingsStore } from "../settings";

export interface ActiveModel {
  apiFormat: string;
  /** Empty when the provider names none. */
  baseUrl: string;
  model: string;
  apiKey: string;
}

export function readActiveModel(): ActiveModel {
  const settings = useSettingsStore.getState();
  const provider = getActiveProvider(settings);
  return {
    apiFormat: provider?.apiFormat ?? "",
    baseUrl: provider?.baseUrl ?? "",
    model: getEffectiveModel(settings),
    apiKey: getActiveProviderCredential(settings),
  };
}
