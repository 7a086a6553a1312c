// Test support: the scripted fake model server (kept with the end-to-end
// suite, which drives the real application with it) and a recorder of
// provider events.

import type { LLMError } from "../errors";
import type { HistoryMessage, LlmProvider, ProviderChatOptions, ProviderStreamEvent } from "../types";

export {
  startFakeModelServer,
  renderStream,
  type FakeModelServer,
  type FakeReply,
  type FakeTurn,
} from "../../../../e2e/fake-model/server.mjs";

export interface ChatRun {
  events: ProviderStreamEvent[];
  error?: LLMError;
  text: string;
  thinking: string;
}

export async function runChat(
  provider: LlmProvider,
  messages: HistoryMessage[],
  options: ProviderChatOptions,
  onEvent?: (event: ProviderStreamEvent) => void,
): Promise<ChatRun> {
  const events: ProviderStreamEvent[] = [];
  let error: LLMError | undefined;
  try {
    await provider.chat(messages, options, (event) => {
      events.push(event);
      onEvent?.(event);
    });
  } catch (reason) {
    error = reason as LLMError;
  }
  const join = (type: "text" | "thinking") =>
    events.map((e) => (e.type === "text" && type === "text" ? e.text : e.type === "thinking" && type === "thinking" ? e.thinking : "")).join("");
  return { events, ...(error && { error }), text: join("text"), thinking: join("thinking") };
}

export const hello: HistoryMessage[] = [{ id: "m1", role: "user", content: "Hello", timestamp: 1 }];
