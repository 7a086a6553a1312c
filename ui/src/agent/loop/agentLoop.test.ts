// The agent loop end to end against the fake model server: the providers
// stream over real loopback sockets through the platform's HTTP commands,
// the conversation is stored on the fake platform's disk, and tools are
// test tools in the real registry.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { extractMemoriesFromConversation } from "../memory/extractor";
import { appDataFor } from "../../conversations/testing";
import { useSettingsStore } from "../../settings";
import { agentLoader } from "../../skills";
import { useChatStore } from "../../conversations/chatStore";
import { useDiscoveredCapsStore } from "../../llm/discoveredCaps";
import { enqueuePendingInput, hasPendingInput } from "../../conversations/pendingInput";
import type { ChatMessage } from "../../conversations/records";
import { notifyTaskCompleted, notifyTaskError } from "../../notices";
import { toolRegistry } from "../tools/registry";
import type { ToolDefinition } from "../tools/types";
import {
  CONTEXT_TOO_LONG_NOTE,
  MAX_OUTPUT_EXHAUSTED_TEXT,
  MAX_OUTPUT_RECOVERY_PROMPT,
  TOOL_INTERRUPTED_TEXT,
  runAgentLoop,
} from "./agentLoop";
import { completeBackgroundAgent, registerBackgroundAgent, resetBackgroundAgents } from "./backgroundAgents";
import { connectLoop, resetLoopLinks, type LoopLinks } from "./loopLinks";
import { useRetryStatusStore, type RetryStatus } from "./retryStatus";
import { FAKE_MODEL, FAKE_PROVIDER_ID, startLoopHarness, useFakeProvider, type LoopHarness } from "./testing";

// Memory extraction is a model call of its own; here it only has to be started.
vi.mock("../memory/extractor", () => ({ extractMemoriesFromConversation: vi.fn(async () => undefined) }));
vi.mock("../../notices", async (original) => ({
  ...(await original<typeof import("../../notices")>()),
  notifyTaskCompleted: vi.fn(async () => undefined),
  notifyTaskError: vi.fn(async () => undefined),
}));

let h: LoopHarness;
let links: { [K in keyof LoopLinks]: ReturnType<typeof vi.fn> };
const testTools: string[] = [];

beforeEach(async () => {
  h = await startLoopHarness();
  links = {
    recordTurnUsage: vi.fn(),
  };
  connectLoop(links as unknown as LoopLinks);
  vi.mocked(notifyTaskCompleted).mockClear();
  vi.mocked(notifyTaskError).mockClear();
});

afterEach(async () => {
  for (const name of testTools.splice(0)) toolRegistry.remove(name);
  resetLoopLinks();
  resetBackgroundAgents();
  useDiscoveredCapsStore.setState({ capabilities: {} });
  await h.dispose();
});

function tool(name: string, execute: ToolDefinition["execute"]): void {
  testTools.push(name);
  toolRegistry.register({ name, description: `${name} (test)`, inputSchema: { type: "object", properties: {} }, execute });
}

const conversation = (id: string) => useChatStore.getState().conversations[id]!;
const messagesOf = (id: string) => conversation(id).messages;
const lastAssistant = (id: string) => [...messagesOf(id)].reverse().find((m) => m.role === "assistant")!;
const checkpointFile = (id: string) => `${appDataFor()}/conversations/${id}/checkpoint.json`;
const text = (message: ChatMessage) => (typeof message.content === "string" ? message.content : "");
const systemText = (body: unknown) => {
  const system = (body as { system: string | Array<{ text: string }> }).system;
  return Array.isArray(system) ? system.map((b) => b.text).join("") : system;
};

/** Seeds a conversation with `turns` earlier exchanges. */
function seed(id: string, turns: number): void {
  for (let i = 0; i < turns; i++) {
    useChatStore.getState().addMessage(id, { id: `u${i}`, role: "user", content: `question ${i}`, timestamp: Date.now() });
    useChatStore.getState().addMessage(id, { id: `a${i}`, role: "assistant", content: `answer ${i}`, timestamp: Date.now() });
  }
}

describe("preconditions", () => {
  it.each([
    ["no API key", () => useFakeProvider(h.server.url, ""), "Tarvolen AI needs an API Key to get started. Head to settings to configure it!", "API Key not configured"],
    [
      "the gateway without sign-in",
      () => useSettingsStore.setState({ activeModel: { providerId: "tarvolen", modelId: "tarvolen-chat" } }),
      "Sign in to your Tarvolen AI account before starting a chat.",
      "Tarvolen account login required",
    ],
  ])("%s: answers in the conversation and sends nothing", async (_case, arrange, shown, error) => {
    arrange();
    const id = h.newConversation();
    const result = await runAgentLoop(id, "hello");
    expect(result).toEqual({ reason: "error", error });
    expect(h.server.requests).toHaveLength(0);
    expect(messagesOf(id).map((m) => [m.role, m.content])).toEqual([
      ["user", "hello"],
      ["assistant", shown],
    ]);
    expect(conversation(id).status).toBe("idle");
  });
});

describe("a run", () => {
  it("with an allowed list offers only those tools and refuses a call of any other", async () => {
    const alpha = vi.fn(async () => "alpha ran");
    const beta = vi.fn(async () => "beta ran");
    tool("alpha_tool", alpha);
    tool("beta_tool", beta);
    h.script({ turn: { toolCalls: [{ id: "toolu_b", name: "beta_tool", input: {} }] } }, { turn: { text: "Done." } });
    const id = h.newConversation();

    expect(await runAgentLoop(id, "go", { allowedTools: ["alpha_tool"] })).toEqual({ reason: "completed" });
    const offered = (h.bodies()[0]!.tools as { name: string }[] | undefined)?.map((t) => t.name);
    expect(offered).toEqual(["alpha_tool"]);
    expect(beta).not.toHaveBeenCalled();
    expect(messagesOf(id)[1]!.toolCalls).toEqual([expect.objectContaining({ name: "beta_tool", isError: true, result: "Error: 工具 beta_tool 不在本次任务允许使用的工具列表中" })]);
  });

  it("carries a tool call round trip to the end and leaves no checkpoint", async () => {
    tool("http_fetch", async (input) => `fetched ${String(input.url)}`);
    h.script({ turn: { toolCalls: [{ id: "toolu_a", name: "http_fetch", input: { url: "https://example.com" } }], usage: { input: 120, output: 8 } } }, { turn: { text: "All done." } });
    const id = h.newConversation();

    const result = await runAgentLoop(id, "fetch it");

    expect(result).toEqual({ reason: "completed" });
    const [first, second] = h.bodies();
    expect(h.bodies()).toHaveLength(2);
    expect(first.messages).toEqual([{ role: "user", content: [{ type: "text", text: "fetch it" }] }]);
    // The answer goes back paired with the call the model made.
    const use = (second.messages[1].content as Array<{ type: string; id: string }>).find((b) => b.type === "tool_use")!;
    expect(second.messages[2].content).toEqual([
      expect.objectContaining({ type: "tool_result", tool_use_id: use.id, content: "fetched https://example.com" }),
    ]);

    const [user, withCall, answer] = messagesOf(id);
    expect(user).toMatchObject({ role: "user", content: "fetch it" });
    expect(withCall.toolCalls).toEqual([
      expect.objectContaining({ id: "toolu_a", name: "http_fetch", result: "fetched https://example.com", isExecuting: false }),
    ]);
    expect(withCall.toolCallsForContext).toEqual([expect.objectContaining({ name: "http_fetch", result: "fetched https://example.com" })]);
    expect(withCall.usage).toEqual({ inputTokens: 120, outputTokens: 8 });
    expect(answer).toMatchObject({ role: "assistant", content: "All done.", isStreaming: false });
    expect(answer.executionSteps).toEqual([expect.objectContaining({ toolName: "http_fetch", status: "completed" })]);
    expect(new Set(messagesOf(id).map((m) => m.loopId)).size).toBe(1);
    expect(conversation(id).status).toBe("completed");
    expect(h.disk.has(checkpointFile(id))).toBe(false);
    expect(links.recordTurnUsage).toHaveBeenCalledWith(id, FAKE_MODEL, null, expect.objectContaining({ inputTokens: 120, outputTokens: 8 }));
    expect(notifyTaskCompleted).toHaveBeenCalledWith("fetch it", id);
    expect(extractMemoriesFromConversation).toHaveBeenCalledWith(id, null);
  });

  it("runs the same round trip over the OpenAI-compatible protocol", async () => {
    useFakeProvider(`${h.server.url}/v1`, "sk-test", "openai-compatible");
    tool("http_fetch", async () => "fetched");
    h.script({ turn: { toolCalls: [{ id: "call_1", name: "http_fetch", input: {} }] } }, { turn: { text: "Done." } });
    const id = h.newConversation();

    expect(await runAgentLoop(id, "fetch it")).toEqual({ reason: "completed" });

    const requests = h.server.requests.filter((r) => r.path.endsWith("/responses"));
    expect(requests).toHaveLength(2);
    const items = requests[1].body.input as Array<{ type: string; call_id?: string; output?: string }>;
    const call = items.find((item) => item.type === "function_call")!;
    expect(items).toContainEqual({ type: "function_call_output", call_id: call.call_id, output: "fetched" });
    expect(text(lastAssistant(id))).toBe("Done.");
  });

  it("recovers from the output limit three times, escalating once, and gives up on the fourth", async () => {
    const cut = { turn: { text: "partial", stopReason: "max_tokens" } };
    h.script(cut, cut, cut, cut);
    const id = h.newConversation();

    const result = await runAgentLoop(id, "write a long text");

    expect(result).toEqual({ reason: "error", error: "Max output tokens recovery exhausted" });
    expect(h.bodies().map((b) => b.max_tokens)).toEqual([4096, 8192, 4096, 4096]);
    const prompts = messagesOf(id).filter((m) => m.isSystem);
    expect(prompts.map((m) => m.content)).toEqual([MAX_OUTPUT_RECOVERY_PROMPT, MAX_OUTPUT_RECOVERY_PROMPT, MAX_OUTPUT_RECOVERY_PROMPT]);
    expect(text(lastAssistant(id))).toBe(`partial${MAX_OUTPUT_EXHAUSTED_TEXT}`);
    expect(messagesOf(id).some((m) => m.isStreaming)).toBe(false);
    expect(conversation(id).status).toBe("error");
    expect(notifyTaskError).toHaveBeenCalledTimes(1);
  });

  it("stops while a slow tool runs: aborted, the call marked interrupted; what was typed meanwhile is asked after the stop", async () => {
    let started!: () => void;
    const running = new Promise<void>((resolve) => (started = resolve));
    tool("http_fetch", () => {
      started();
      return new Promise(() => undefined);
    });
    h.script({ turn: { toolCalls: [{ id: "toolu_slow", name: "http_fetch", input: {} }] } }, { turn: { text: "on it" } });
    const id = h.newConversation();

    const run = runAgentLoop(id, "go");
    await running;
    enqueuePendingInput(id, "typed meanwhile");
    useChatStore.getState().cancelStreaming(id);
    const result = await run;

    expect(result).toEqual({ reason: "aborted" });
    const call = messagesOf(id).find((m) => m.toolCalls?.length)!.toolCalls![0];
    expect(call).toMatchObject({ result: TOOL_INTERRUPTED_TEXT, isError: true, isExecuting: false });
    expect(hasPendingInput(id)).toBe(false);
    expect(h.disk.has(checkpointFile(id))).toBe(false);
    expect(notifyTaskCompleted).not.toHaveBeenCalled();

    await vi.waitFor(() => expect(conversation(id).status).toBe("completed"));
    expect(h.bodies()).toHaveLength(2);
    expect(JSON.stringify(h.bodies()[1].messages.at(-1))).toContain("typed meanwhile");
    expect(lastAssistant(id).content).toBe("on it");
  });

  it("ends a stop during the answer as aborted, not completed", async () => {
    h.script({ turn: { text: ["first words", " and more"] }, frameDelayMs: 50, stallAfterFrames: 3 });
    const id = h.newConversation();

    const run = runAgentLoop(id, "talk");
    await vi.waitFor(() => expect(h.bodies()).toHaveLength(1));
    await new Promise((resolve) => setTimeout(resolve, 200));
    useChatStore.getState().cancelStreaming(id);

    expect(await run).toEqual({ reason: "aborted" });
    expect(conversation(id).status).toBe("idle");
    expect(notifyTaskCompleted).not.toHaveBeenCalled();
  });

  it("answers a refused prompt with one more, shorter request and learns the window", async () => {
    h.script(
      { status: 400, body: { type: "error", error: { type: "invalid_request_error", message: "prompt is too long: maximum context length is 131072 tokens" } } },
      { turn: { text: "short answer" } },
    );
    const id = h.newConversation();
    seed(id, 5);

    const result = await runAgentLoop(id, "and now?");

    expect(result).toEqual({ reason: "completed" });
    const [refused, retried] = h.bodies();
    expect(h.bodies()).toHaveLength(2);
    const users = (body: typeof refused) => body.messages.filter((m) => m.role === "user").map((m) => (m.content as Array<{ text: string }>)[0].text);
    expect(users(refused)).toEqual(["question 0", "question 1", "question 2", "question 3", "question 4", "and now?"]);
    // The first turn and the last two.
    expect(users(retried)).toEqual(["question 0", "question 4", "and now?"]);
    expect(useDiscoveredCapsStore.getState().get(FAKE_PROVIDER_ID, FAKE_MODEL)?.contextWindow).toBe(131072);
    expect(text(lastAssistant(id))).toBe(`${CONTEXT_TOO_LONG_NOTE}short answer`);
  });

  it("shows a failed call in the answer and ends with the error", async () => {
    h.script({ status: 401, body: { type: "error", error: { type: "authentication_error", message: "invalid x-api-key" } } });
    const id = h.newConversation();

    const result = await runAgentLoop(id, "hi");

    expect(result).toEqual({ reason: "error", error: "invalid x-api-key" });
    // The key is named as the cause, with the service; the server's words stay under the details.
    expect(text(lastAssistant(id))).toBe("\n\n**Error:** Fake didn't accept the API key. Check the key in its settings.");
    expect(lastAssistant(id).failure).toMatchObject({ kind: "wrong-key", detail: "invalid x-api-key" });
    expect(conversation(id).status).toBe("error");
    expect(h.disk.has(checkpointFile(id))).toBe(false);
    expect(notifyTaskError).toHaveBeenCalledWith("hi", id);
  });

  it("saves attached pictures beside the conversation and sends them with the text", async () => {
    h.script({ turn: { text: "a cat" } });
    const id = h.newConversation();

    await runAgentLoop(id, "what is this?", { images: [{ mediaType: "image/jpeg", data: btoa("JPEG") }] });

    const [user] = messagesOf(id);
    const [image, words] = user.content as [{ type: "image"; filePath?: string }, { type: "text"; text: string }];
    expect(image.filePath).toMatch(new RegExp(`/conversations/${id}/outputs/images/.+_0\\.jpg$`));
    expect(h.disk.has(image.filePath!)).toBe(true);
    expect(words).toEqual({ type: "text", text: "what is this?" });
    expect(h.bodies()[0].messages[0].content).toEqual([
      { type: "image", source: { type: "base64", media_type: "image/jpeg", data: btoa("JPEG") } },
      { type: "text", text: "what is this?" },
    ]);
  });

  it("ends at the turn limit with its notice", async () => {
    useSettingsStore.setState({ agentMaxTurns: 1 });
    tool("http_fetch", async () => "ok");
    h.script({ turn: { toolCalls: [{ name: "http_fetch", input: {} }] } }, { turn: { text: "unused" } });
    const id = h.newConversation();

    expect(await runAgentLoop(id, "loop")).toEqual({ reason: "completed" });
    expect(h.bodies()).toHaveLength(1);
    expect(text(lastAssistant(id))).toBe("Completed 1 turns. Send a new message to continue if the task is not finished.");
    expect(h.disk.has(checkpointFile(id))).toBe(false);
  });
});

describe("plans and delegation", () => {
  it("takes a plan announcement as the run's planned steps and keeps the call out of sight", async () => {
    tool("report_plan", async () => "已记录执行计划：2个步骤");
    tool("http_fetch", async () => "page");
    h.script(
      { turn: { toolCalls: [{ name: "report_plan", input: { steps: ["Fetch", "Summarise"] } }, { name: "http_fetch", input: { url: "u" } }] } },
      { turn: { text: "Summary." } },
    );
    const id = h.newConversation();

    expect(await runAgentLoop(id, "plan it")).toEqual({ reason: "completed" });

    const calls = messagesOf(id)[1].toolCalls!;
    expect(calls.map((c) => [c.name, c.hidden === true])).toEqual([
      ["report_plan", true],
      ["http_fetch", false],
    ]);
    expect(lastAssistant(id).executionSteps!.map((step) => step.toolName)).toEqual(["http_fetch"]);
  });

  it("hands a task addressed to an agent to a sub-agent and shows its answer", async () => {
    agentLoader.registerBuiltins();
    tool("read_file", async () => "notes");
    h.script({ turn: { toolCalls: [{ name: "read_file", input: { path: "/tmp/notes.md" } }] } }, { turn: { text: "The PRD." } });
    const id = h.newConversation();

    expect(await runAgentLoop(id, "@产品经理 write a PRD")).toEqual({ reason: "completed" });

    expect(systemText(h.bodies()[0])).toContain(agentLoader.getAgent("产品经理")!.systemPrompt);
    expect(messagesOf(id)[0]).toMatchObject({ role: "user", content: "write a PRD", delegateAgent: { name: "产品经理" } });
    expect(lastAssistant(id)).toMatchObject({ content: "The PRD.", isStreaming: false });
    const [step] = lastAssistant(id).executionSteps!;
    expect(step).toMatchObject({ toolName: "delegate_to_agent", childSteps: [expect.objectContaining({ toolName: "read_file" })] });
    expect(conversation(id).status).toBe("completed");
  });
});

describe("retries", () => {
  it("tells the waiting indicator which attempt comes, of how many, and why; and forgets it once the answer flows", async () => {
    // The OpenAI-compatible provider leaves every retry to the loop.
    useFakeProvider(h.server.url, "sk-test", "openai-compatible");
    h.script(
      { status: 429, body: { error: { message: "Rate limited, retry after 0 seconds", code: "rate_limit_exceeded" } } },
      { turn: { text: "made it" } },
    );
    const id = h.newConversation();
    const seen: (RetryStatus | undefined)[] = [];
    const unsubscribe = useRetryStatusStore.subscribe((state) => seen.push(state.byConversation[id]));
    expect(await runAgentLoop(id, "hi")).toEqual({ reason: "completed" });
    unsubscribe();
    expect(seen[0]).toMatchObject({ attempt: 2, maxAttempts: 6, reason: "Rate limited, retry after 0 seconds", cause: "rate-limited" });
    expect(seen[0]!.service).toBeTruthy();
    expect(seen.at(-1)).toBeUndefined();
    expect(lastAssistant(id).content).toBe("made it");
  });
});

describe("input that arrives during a run", () => {
  it("text typed while the answer streams gets one more turn", async () => {
    h.script({ turn: { text: "first" }, delayMs: 300 }, { turn: { text: "second" } });
    const id = h.newConversation();

    const run = runAgentLoop(id, "start");
    await vi.waitFor(() => expect(h.server.requests).toHaveLength(1));
    useChatStore.getState().addMessage(id, { id: "typed", role: "user", content: "also this", timestamp: Date.now() });
    enqueuePendingInput(id, "also this");

    expect(await run).toEqual({ reason: "completed" });
    expect(h.bodies()).toHaveLength(2);
    const users = h.bodies()[1].messages.filter((m) => m.role === "user");
    expect(users.at(-1)!.content).toEqual([{ type: "text", text: "also this" }]);
    expect(messagesOf(id).filter((m) => m.content === "also this")).toHaveLength(1);
  });

  it.each([
    ["the run fails, then the next run answers it", "sk-test", { queued: undefined, answered: true }],
    ["no model can take it any more", "", { queued: true, answered: false }],
  ])("a message typed too late for the run's last turn: %s", async (_name, keyAfter, expected) => {
    h.script(
      { status: 400, body: { type: "error", error: { type: "invalid_request_error", message: "bad request" } }, delayMs: 300 },
      { turn: { text: "answered the late one" } },
    );
    const id = h.newConversation();
    const run = runAgentLoop(id, "start");
    await vi.waitFor(() => expect(h.server.requests).toHaveLength(1));
    const firstLoop = messagesOf(id)[0]!.loopId;
    // As the composer does: the message shows at once, marked, and its text is queued.
    useChatStore.getState().addMessage(id, { id: "late", role: "user", content: "typed late", timestamp: Date.now(), loopId: firstLoop, queued: true });
    enqueuePendingInput(id, "typed late", false, "late");
    useSettingsStore.setState((s) => ({ providers: s.providers.map((p) => ({ ...p, apiKey: keyAfter })) }));

    expect(await run).toMatchObject({ reason: "error" });
    const late = () => messagesOf(id).find((m) => m.id === "late")!;
    if (expected.answered) {
      await vi.waitFor(() => expect(conversation(id).status).toBe("completed"));
      expect(h.bodies()).toHaveLength(2);
      expect(JSON.stringify(h.bodies()[1].messages.at(-1))).toContain("typed late");
      expect(late().loopId).not.toBe(firstLoop);
      expect(lastAssistant(id)).toMatchObject({ content: "answered the late one", loopId: late().loopId });
    } else {
      await new Promise((resolve) => setTimeout(resolve, 50));
      expect(h.bodies()).toHaveLength(1);
      expect(conversation(id).status).toBe("error");
    }
    expect(late().queued).toBe(expected.queued);
    expect(messagesOf(id).filter((m) => m.role === "user" && m.content === "typed late")).toHaveLength(1);
    expect(hasPendingInput(id)).toBe(false);
  });

  it("a queued message loses its mark once a turn reads it", async () => {
    h.script({ turn: { text: "first" }, delayMs: 300 }, { turn: { text: "second" } });
    const id = h.newConversation();
    const run = runAgentLoop(id, "start");
    await vi.waitFor(() => expect(h.server.requests).toHaveLength(1));
    useChatStore.getState().addMessage(id, { id: "typed", role: "user", content: "also this", timestamp: Date.now(), queued: true });
    enqueuePendingInput(id, "also this", false, "typed");
    expect(await run).toEqual({ reason: "completed" });
    expect(h.bodies()).toHaveLength(2);
    expect(messagesOf(id).find((m) => m.id === "typed")!.queued).toBeUndefined();
  });

  it("waits for this conversation's background agent and takes its result, but not for another conversation's", async () => {
    h.script({ turn: { text: "started them" } }, { turn: { text: "merged" } });
    const id = h.newConversation();
    const other = h.newConversation();
    const task = (taskId: string, conversationId: string) => ({
      taskId,
      agentName: "helper",
      task: "look around",
      status: "running" as const,
      startTime: Date.now(),
      conversationId,
      subagentId: `sub-${taskId}`,
    });
    registerBackgroundAgent(task("bg-other", other));
    registerBackgroundAgent(task("bg-own", id));
    setTimeout(() => completeBackgroundAgent("bg-own", "found it"), 300);

    expect(await runAgentLoop(id, "go")).toEqual({ reason: "completed" });

    expect(h.bodies()).toHaveLength(2);
    const delivered = messagesOf(id).find((m) => m.isSystem)!;
    expect(text(delivered)).toContain('<agent-result task-id="bg-own" agent="helper" status="completed">');
    expect(text(delivered)).toContain("found it");
    expect(text(lastAssistant(id))).toBe("merged");
  });
});
