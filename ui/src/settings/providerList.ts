// The provider list: the built-in entries made from the catalogue, and the
// repairs that run on stored records (which may be of any older shape, so
// these functions read them defensively).

import { getCapabilityTags } from "./capabilities";
import {
  PROVIDER_CONFIGS,
  TARVOLEN_CHAT_MODEL_ID,
  TARVOLEN_IMAGE_MODEL_ID,
  TARVOLEN_PROVIDER_ID,
  builtinProviderIds,
  type ProviderCapabilities,
} from "./providers";
import type { ModelRef, ProviderModel, ProviderSettings } from "./types";

/** A stored record or entry of unknown shape. */
export type Loose = Record<string, unknown>;

export const isLoose = (value: unknown): value is Loose =>
  typeof value === "object" && value !== null && !Array.isArray(value);

export const textOf = (value: unknown): string => (typeof value === "string" ? value : "");

/** Providers that need no API key to be usable. */
export const KEYLESS_PROVIDER_IDS: readonly string[] = [TARVOLEN_PROVIDER_ID, "ollama", "lmstudio"];

export function isTarvolenProvider(id: string | null | undefined): boolean {
  return id === TARVOLEN_PROVIDER_ID;
}

/** Usable: it has a key, or it needs none. */
export function isProviderUsable(provider: { id?: unknown; apiKey?: unknown }): boolean {
  return textOf(provider.apiKey).trim() !== "" || KEYLESS_PROVIDER_IDS.includes(textOf(provider.id));
}

const cloneCapabilities = (capabilities: ProviderCapabilities | undefined): ProviderCapabilities | undefined =>
  capabilities === undefined ? undefined : structuredClone(capabilities);

/** The catalogue's models of a provider, each with its capability tags. */
export function catalogModels(id: string): ProviderModel[] {
  return (PROVIDER_CONFIGS[id]?.models ?? []).map((m) => ({ id: m.id, label: m.label, capabilities: getCapabilityTags(m.id) }));
}

function builtinEntry(id: string, sortOrder: number): ProviderSettings {
  const config = PROVIDER_CONFIGS[id];
  const gateway = id === TARVOLEN_PROVIDER_ID;
  const entry: ProviderSettings = {
    id,
    source: "builtin",
    name: config.name,
    enabled: gateway,
    apiFormat: config.format,
    baseUrl: config.baseUrl,
    apiKey: "",
    models: catalogModels(id),
    status: "unchecked",
    sortOrder,
    userAdded: gateway,
  };
  const capabilities = cloneCapabilities(config.capabilities);
  if (capabilities) entry.capabilities = capabilities;
  return entry;
}

/** The default provider list: every catalogue service, in catalogue order; only the gateway enabled. */
export function builtinProviders(): ProviderSettings[] {
  return builtinProviderIds().map((id, index) => builtinEntry(id, index));
}

/** Makes sure the gateway entry exists and matches the catalogue, keeping its fetched models and its status. */
export function ensureTarvolenProvider(record: Loose): void {
  const providers = record.providers;
  if (!Array.isArray(providers)) return;
  const fresh = builtinEntry(TARVOLEN_PROVIDER_ID, 0);
  const existing = providers.find((p): p is Loose => isLoose(p) && p.id === TARVOLEN_PROVIDER_ID);
  if (existing) {
    existing.name = fresh.name;
    existing.apiFormat = fresh.apiFormat;
    existing.baseUrl = fresh.baseUrl;
    existing.enabled = true;
    existing.userAdded = true;
    if (fresh.capabilities) existing.capabilities = fresh.capabilities;
    else delete existing.capabilities;
    if (!Array.isArray(existing.models) || existing.models.length === 0) existing.models = fresh.models;
    if (typeof existing.status !== "string" || existing.status === "") existing.status = "unchecked";
    return;
  }
  for (const p of providers) {
    if (isLoose(p)) p.sortOrder = (typeof p.sortOrder === "number" ? p.sortOrder : 0) + 1;
  }
  providers.unshift(fresh);
}

const GATEWAY_MODEL: ModelRef = { providerId: TARVOLEN_PROVIDER_ID, modelId: TARVOLEN_CHAT_MODEL_ID };

/** Falls back to the gateway's model when the active provider is gone or is a built-in service without a key. */
export function fixTarvolenActiveModel(record: Loose): void {
  ensureTarvolenProvider(record);
  if (!Array.isArray(record.providers)) return;
  const activeId = isLoose(record.activeModel) ? record.activeModel.providerId : undefined;
  const active = record.providers.find((p): p is Loose => isLoose(p) && p.id === activeId);
  const keylessBuiltin =
    active !== undefined &&
    active.source === "builtin" &&
    !KEYLESS_PROVIDER_IDS.includes(textOf(active.id)) &&
    textOf(active.apiKey).trim() === "";
  if (!active || keylessBuiltin) record.activeModel = { ...GATEWAY_MODEL };
}

/** Gives the gateway image model list and selection a sound value. */
export function ensureTarvolenImageModel(record: Loose): void {
  if (!Array.isArray(record.tarvolenImageModels)) record.tarvolenImageModels = [];
  const selected = textOf(record.selectedTarvolenImageModelId).trim();
  if (selected !== "") {
    record.selectedTarvolenImageModelId = selected;
    return;
  }
  const aux = isLoose(record.auxiliaryServices) ? record.auxiliaryServices : {};
  const imageGen = isLoose(aux.imageGen) ? aux.imageGen : {};
  record.selectedTarvolenImageModelId = textOf(imageGen.model).trim() || TARVOLEN_IMAGE_MODEL_ID;
}

interface ProvidersAndActive {
  providers: ProviderSettings[];
  activeModel: ModelRef;
}

const firstModelRef = (p: ProviderSettings): ModelRef => ({ providerId: p.id, modelId: p.models[0]?.id ?? "" });

/** Makes sure the active model belongs to a provider that can be used; changes the record it is given. */
export function reconcileActiveProvider(record: ProvidersAndActive): void {
  const { providers } = record;
  if (!Array.isArray(providers)) return;
  const active = providers.find((p) => p.id === record.activeModel?.providerId);
  if (!active) {
    const pick = providers.find((p) => p.enabled && isProviderUsable(p)) ?? providers.find((p) => p.enabled);
    if (pick) record.activeModel = firstModelRef(pick);
    return;
  }
  if (active.enabled) return;
  if (isProviderUsable(active)) {
    active.enabled = true;
    return;
  }
  const other = providers.find((p) => p !== active && p.enabled && isProviderUsable(p));
  if (other) record.activeModel = firstModelRef(other);
}
