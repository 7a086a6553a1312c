// The short road to the active model for features that need one answer and
// no conversation (the permission reviewer, the skill-testing tools). No
// retry: each caller has its own fallback.

import { readActiveModel } from "./activeModel";
import { createProvider } from "./provider";
import type { HistoryContentBlock, HistoryMessage, ProviderTool } from "./types";

export interface LlmCallMessage {
  role: "user" | "assistant";
  content: string | HistoryContentBlock[];
}

export interface LlmCallRequest {
  system?: string;
  messages: LlmCallMessage[];
  tools?: ProviderTool[];
  maxTokens?: number;
  signal?: AbortSignal;
}

export interface LlmCallResult {
  text: string;
  toolCalls: { name: string; input: Record<string, unknown> }[];
}

export async function llmCall(request: LlmCallRequest): Promise<LlmCallResult> {
  const active = readActiveModel();
  const provider = createProvider(active.apiFormat);
  const now = Date.now();
  const messages: HistoryMessage[] = request.messages.map((message, index) => ({
    id: `llmcall-${index}`,
    role: message.role,
    content: message.content,
    timestamp: now,
  }));
  const result: LlmCallResult = { text: "", toolCalls: [] };
  await provider.chat(
    messages,
    {
      model: active.model,
      apiKey: active.apiKey,
      ...(active.baseUrl && { baseUrl: active.baseUrl }),
      ...(request.system !== undefined && { systemPrompt: request.system }),
      ...(request.tools && { tools: request.tools }),
      maxTokens: request.maxTokens ?? 4096,
      ...(request.signal && { signal: request.signal }),
    },
    (event) => {
      if (event.type === "text") result.text += event.text;
      else if (event.type === "tool_use") result.toolCalls.push({ name: event.name, input: event.input });
    },
  );
  return result;
}
