// The models an OpenAI-compatible service offers ("GET /models"), turned into
// the settings' model records. Used to fill the gateway's chat and image
// model lists; the answer is always a record, never a thrown error.

import { normalizeOpenAIBaseUrl } from "../openaiCompatible";
import { getCapabilityTags } from "../../settings/capabilities";
import type { ApiFormat, ProviderModel } from "../../settings/types";
import { causeOfStatus, serviceErrorCause, type ServiceErrorCause } from "../errors";
import { describeFailure, discardBody, fetchOf, type ProviderCheckDeps } from "./shared";

export interface ModelListOptions {
  kind?: "chat" | "image";
  filterOpenAIUtilityModels?: boolean;
}

export interface ModelListResult {
  success: boolean;
  models: ProviderModel[];
  error?: string;
  /** Why it failed, when the cause is one the user can act on. */
  cause?: ServiceErrorCause;
}

export const ANTHROPIC_LISTING_ERROR = "Anthropic API does not support model listing";
export const LISTING_UNSUPPORTED_ERROR = "该供应商不支持自动获取模型列表，请手动填写模型 ID";

const UTILITY_MODEL_MARKERS = ["embedding", "whisper", "tts", "dall-e", "moderation", "davinci", "babbage"];

/** Embedding, speech, moderation and legacy completion models: never offered for chat. */
export function isUtilityModel(modelId: string): boolean {
  const id = modelId.toLowerCase();
  return UTILITY_MODEL_MARKERS.some((marker) => id.includes(marker));
}

function modelsUrl(baseUrl: string, kind: ModelListOptions["kind"]): string {
  const url = `${normalizeOpenAIBaseUrl(baseUrl)}/models`;
  return kind ? `${url}?${new URLSearchParams({ kind })}` : url;
}

interface ListedModel {
  id: string;
  label?: unknown;
}

/** The entries of `data` that name a model; anything else in the list is skipped. */
function listedModels(body: unknown): ListedModel[] {
  const data = body !== null && typeof body === "object" ? (body as { data?: unknown }).data : undefined;
  if (!Array.isArray(data)) return [];
  return data.filter(
    (entry): entry is ListedModel =>
      entry !== null && typeof entry === "object" && typeof (entry as { id?: unknown }).id === "string" && (entry as ListedModel).id !== "",
  );
}

export async function fetchProviderModels(
  baseUrl: string,
  apiKey: string,
  apiFormat: ApiFormat,
  options: ModelListOptions = {},
  deps: ProviderCheckDeps = {},
): Promise<ModelListResult> {
  if (apiFormat === "anthropic") return { success: false, models: [], error: ANTHROPIC_LISTING_ERROR };
  try {
    const fetch = await fetchOf(deps);
    const response = await fetch(modelsUrl(baseUrl, options.kind), {
      method: "GET",
      headers: apiKey ? { Authorization: `Bearer ${apiKey}` } : {},
    });
    if (!response.ok) {
      discardBody(response);
      const unsupported = response.status === 403 || response.status === 404;
      if (unsupported) return { success: false, models: [], error: LISTING_UNSUPPORTED_ERROR };
      const cause = causeOfStatus(response.status);
      return { success: false, models: [], error: `HTTP ${response.status}`, ...(cause && { cause }) };
    }
    const listed = listedModels(await response.json());

    const image = options.kind === "image";
    const dropUtility = options.filterOpenAIUtilityModels ?? !image;
    const models: ProviderModel[] = listed
      .filter((model) => !(dropUtility && isUtilityModel(model.id)))
      .map((model) => {
        const label = typeof model.label === "string" ? model.label.trim() : "";
        return {
          id: model.id,
          label: label || model.id,
          capabilities: image ? ["image_gen"] : getCapabilityTags(model.id),
        };
      });
    return { success: true, models };
  } catch (error) {
    const cause = serviceErrorCause(error);
    return { success: false, models: [], error: describeFailure(error), ...(cause && { cause }) };
  }
}
