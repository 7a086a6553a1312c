import { AnthropicProvider } from "./anthropic";
import { OpenAICompatibleProvider } from "./openaiCompatible";
import type { LlmProvider } from "./types";

/** The provider for an API format: "openai-compatible", or the Anthropic protocol for anything else. */
export function createProvider(apiFormat: string | undefined): LlmProvider {
  return apiFormat === "openai-compatible" ? new OpenAICompatibleProvider() : new AnthropicProvider();
}
