// Does a configured provider answer at all, and how fast? Local servers are
// asked for their model list (cheap, no key); every other provider gets the
// smallest chat request its protocol allows. The answer is always a record:
// the diagnostics show failures, they do not catch them.

import { AnthropicProvider } from "../anthropic";
import { causeOfStatus, isLLMError, serviceErrorCause, type ServiceErrorCause } from "../errors";
import { OpenAICompatibleProvider } from "../openaiCompatible";
import type { HistoryMessage, LlmProvider } from "../types";
import type { ProviderSettings } from "../../settings/types";
import { describeFailure, discardBody, elapsedSince, fetchOf, startClock, type ProviderCheckDeps } from "./shared";

export interface ConnectionTestResult {
  success: boolean;
  latencyMs: number;
  error?: string;
  errorCode?: string;
  statusCode?: number;
  /** Why it failed, when the cause is one the user can act on. */
  cause?: ServiceErrorCause;
}

export const NO_TEST_MODEL_ERROR = "No model available for testing";
const CONNECTION_FAILED = "Connection failed";

// The port must be the whole number: a server on 12345 is not LM Studio.
const OLLAMA_PORT = /:11434(?!\d)/;
const LMSTUDIO_PORT = /:1234(?!\d)/;

/** The path a local server answers without a key, or none for a remote provider. */
function localProbePath(provider: ProviderSettings): string | undefined {
  if (provider.id === "ollama" || OLLAMA_PORT.test(provider.baseUrl)) return "/api/tags";
  if (provider.id === "lmstudio" || LMSTUDIO_PORT.test(provider.baseUrl)) return "/models";
  return undefined;
}

async function probeLocal(url: string, start: number, deps: ProviderCheckDeps): Promise<ConnectionTestResult> {
  try {
    const fetch = await fetchOf(deps);
    const response = await fetch(url, { method: "GET" });
    discardBody(response);
    const latencyMs = elapsedSince(start);
    if (response.ok) return { success: true, latencyMs };
    const cause = causeOfStatus(response.status);
    return { success: false, latencyMs, error: `HTTP ${response.status}`, statusCode: response.status, ...(cause && { cause }) };
  } catch (error) {
    const message = error instanceof Error ? error.message : "";
    const cause = serviceErrorCause(error);
    return { success: false, latencyMs: elapsedSince(start), error: message || CONNECTION_FAILED, ...(cause && { cause }) };
  }
}

function chatClient(provider: ProviderSettings, deps: ProviderCheckDeps): LlmProvider {
  const config = { ...deps.client, ...(deps.fetch && { fetch: deps.fetch }) };
  return provider.apiFormat === "anthropic" ? new AnthropicProvider(config) : new OpenAICompatibleProvider(config);
}

export async function testProviderConnection(
  provider: ProviderSettings,
  deps: ProviderCheckDeps = {},
): Promise<ConnectionTestResult> {
  const start = startClock();
  const probePath = localProbePath(provider);
  if (probePath) return probeLocal(provider.baseUrl.replace(/\/+$/, "") + probePath, start, deps);

  const model = provider.models[0]?.id;
  if (!model) return { success: false, latencyMs: 0, error: NO_TEST_MODEL_ERROR };

  const hello: HistoryMessage[] = [{ id: "0", role: "user", content: "Hi", timestamp: Date.now() }];
  try {
    await chatClient(provider, deps).chat(
      hello,
      {
        model,
        apiKey: provider.apiKey,
        ...(provider.baseUrl && { baseUrl: provider.baseUrl }),
        maxTokens: 1,
        temperature: 0,
      },
      () => undefined,
    );
    return { success: true, latencyMs: elapsedSince(start) };
  } catch (error) {
    const latencyMs = elapsedSince(start);
    const cause = serviceErrorCause(error);
    if (isLLMError(error)) {
      return {
        success: false,
        latencyMs,
        error: error.message,
        errorCode: error.code,
        ...(error.statusCode !== undefined && { statusCode: error.statusCode }),
        ...(cause && { cause }),
      };
    }
    return { success: false, latencyMs, error: describeFailure(error), ...(cause && { cause }) };
  }
}
