// The model layer: errors and retry, the provider contract and its two
// protocols, the interface's fetch, one-shot calls and what servers taught us
// about models.

export * from "./types";
export {
  LLMError,
  classifyHttpError,
  isLLMError,
  readServerError,
  causeOfStatus,
  serviceErrorCause,
  type LLMErrorCode,
  type LLMErrorOptions,
  type ServiceErrorCause,
} from "./errors";
export { describeServiceError, serviceErrorSentence, type ServiceErrorView, type ServiceErrorOptions } from "./serviceErrorText";
export { retryLimitFor, retryWithBackoff, type OnRetry, type RetryOptions } from "./retry";
export { toNeutralTurns, INTERRUPTED_TOOL_RESULT, NO_VISION_SCREENSHOT_NOTE } from "./history";
export { AnthropicProvider, ANTHROPIC_IDLE_TIMEOUT_MS, buildAnthropicRequest, toAnthropicMessages, type AnthropicProviderConfig } from "./anthropic";
export {
  OpenAICompatibleProvider,
  DEFAULT_OPENAI_BASE_URL,
  normalizeOpenAIBaseUrl,
  isOllamaBaseUrl,
  buildResponsesRequest,
  buildChatCompletionsRequest,
  toResponsesInput,
  toChatMessages,
  type EndpointMemory,
  type OpenAICompatibleProviderConfig,
} from "./openaiCompatible";
export { createProvider } from "./provider";
export {
  backendFetch,
  getBackendFetch,
  getLocalFetchHeaderTimeoutMs,
  isLoopbackUrl,
  localFetch,
  LOCAL_FETCH_HEADER_TIMEOUT_MS,
  LOCAL_FETCH_IMAGE_HEADER_TIMEOUT_MS,
  type FetchLike,
} from "../base/backendFetch";
export { llmCall, type LlmCallMessage, type LlmCallRequest, type LlmCallResult } from "./llmCall";
export { useDiscoveredCapsStore, type DiscoveredModelCaps } from "./discoveredCaps";
