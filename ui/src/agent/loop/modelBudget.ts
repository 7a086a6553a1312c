// What one model call of a run may use: the model's capabilities with what
// servers have taught us about it, the inference parameters derived from
// them, and the context window.

import {
  PROVIDER_CONFIGS,
  getActiveProvider,
  getInferenceParams,
  getModelCapabilities,
  type AppSettings,
  type BuiltinWebSearch,
  type InferenceParams,
  type ModelCapabilities,
} from "../../settings";
import { useDiscoveredCapsStore } from "../../llm/discoveredCaps";

export interface ModelBudget {
  /** The capability table's answer as it is (before the discovered facts). */
  tableCapabilities: ModelCapabilities;
  /** With the discovered output limit, context window and reasoning. */
  capabilities: ModelCapabilities;
  params: InferenceParams;
  contextWindow: number;
}

/** The active provider's id, or undefined when none is selected. */
export function activeProviderId(settings: AppSettings): string | undefined {
  return getActiveProvider(settings)?.id;
}

/** The built-in web search of the active provider's catalogue entry. */
export function builtinWebSearchOf(settings: AppSettings): BuiltinWebSearch | undefined {
  const id = settings.activeModel.providerId;
  return Object.hasOwn(PROVIDER_CONFIGS, id) ? PROVIDER_CONFIGS[id].capabilities?.webSearch : undefined;
}

/**
 * The budget of one call. The main loop never goes beyond a context window
 * a server named; a sub-agent takes the setting as it is when there is one.
 */
export function resolveModelBudget(settings: AppSettings, model: string, kind: "main" | "sub"): ModelBudget {
  const tableCapabilities = getModelCapabilities(model);
  const capabilities = { ...tableCapabilities };
  const providerId = activeProviderId(settings);
  const discovered = providerId ? useDiscoveredCapsStore.getState().get(providerId, model) : undefined;
  if (discovered?.maxOutputTokens) capabilities.maxOutputTokens = discovered.maxOutputTokens;
  if (discovered?.contextWindow) capabilities.contextWindow = discovered.contextWindow;
  if (discovered?.isReasoningModel && capabilities.thinking === false) capabilities.thinking = "uncontrollable";
  const params = getInferenceParams(capabilities, settings.maxOutputTokens || capabilities.maxOutputTokens);
  let contextWindow = settings.contextWindowSize || capabilities.contextWindow;
  if (kind === "main" && discovered?.contextWindow) contextWindow = Math.min(contextWindow, discovered.contextWindow);
  return { tableCapabilities, capabilities, params, contextWindow };
}

/** Notes that a model the table lists without thinking produced reasoning. */
export function recordObservedReasoning(settings: AppSettings, model: string): void {
  const providerId = activeProviderId(settings);
  if (providerId) useDiscoveredCapsStore.getState().recordReasoningObserved(providerId, model);
}
