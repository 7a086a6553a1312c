// What the settings panels ask of modules built on their own: the cloud
// account (who is signed in, with which token) and the model catalogue of a
// provider. Those modules connect their part here when they load
// (`connectSettingsView`); until then the panels run with the stand-ins
// below: nobody is signed in, and a model list cannot be fetched.

import { createStore, type StoreApi } from "zustand/vanilla";
import type { ApiFormat, ProviderModel } from "../../settings";
import { createLinkRegistry } from "../../linkRegistry";

/** The part of the cloud account the models panel reads. */
export interface CloudAccountState {
  accessToken: string;
  /** "authenticated" when signed in; anything else counts as signed out. */
  status: string;
}

export interface ModelListOptions {
  kind?: "chat" | "image";
  filterOpenAIUtilityModels?: boolean;
}

export interface ModelListResult {
  success: boolean;
  models: ProviderModel[];
  error?: string;
}

export type FetchProviderModels = (
  baseUrl: string,
  apiKey: string,
  apiFormat: ApiFormat,
  options?: ModelListOptions,
) => Promise<ModelListResult>;

export interface SettingsViewLinks {
  accountStore: StoreApi<CloudAccountState>;
  fetchProviderModels: FetchProviderModels;
}

function defaults(): SettingsViewLinks {
  return {
    accountStore: createStore<CloudAccountState>()(() => ({ accessToken: "", status: "anonymous" })),
    fetchProviderModels: async () => ({ success: false, models: [] }),
  };
}

const registry = createLinkRegistry<SettingsViewLinks>(defaults);

export const connectSettingsView = registry.connect;
export const settingsViewLinks = registry.current;
export const resetSettingsViewLinks = registry.reset;
