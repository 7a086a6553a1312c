import { describe, expect, it } from "vitest";
import { getCapabilityTags, getInferenceParams, getModelCapabilities, isTruncatedEmptyTurn } from "./capabilities";
import { PROVIDER_CONFIGS } from "./providers";

describe("getModelCapabilities", () => {
  it.each([
    // A path-qualified id finds the table row through its last segment, ahead of the family rules.
    ["anthropic/claude-opus-4-6", { thinking: "anthropic", maxOutputTokens: 32768, contextWindow: 200000 }],
    // Not in the table: matched case-insensitively by the first family rule.
    ["Claude-3-Opus", { vision: true, thinking: "anthropic", toolResultImages: "native", documentBlock: true, maxOutputTokens: 16384 }],
    ["claude-3-haiku", { thinking: false, toolResultImages: "native", maxOutputTokens: 16384 }],
    ["o1-preview", { vision: true, thinking: false, toolResultImages: "workaround", maxOutputTokens: 8192, contextWindow: 128000 }],
    ["o3-pro", { thinking: "openai-reasoning", maxOutputTokens: 16384 }],
    ["gpt-3.5-turbo", { vision: false, maxOutputTokens: 16384 }],
    ["qwen3.5-max", { thinking: "qwen", maxOutputTokens: 65536, contextWindow: 1000000 }],
    ["qwen3-max", { thinking: "qwen", maxOutputTokens: 65536, contextWindow: 262144 }],
    ["qwen3.5-plus", { thinking: false, toolResultImages: "workaround", contextWindow: 131072 }],
    // deepseek comes before qwen, so a distilled reasoner stays a DeepSeek model.
    ["deepseek-r1-distill-qwen-32b", { thinking: "uncontrollable", toolResultImages: "none" }],
    ["moonshot-v1-8k", { vision: false, contextWindow: 128000, maxOutputTokens: 8192 }],
    ["moonshot-v1-128k", { vision: false, contextWindow: 128000, maxOutputTokens: 4096 }],
    ["moonshotai/kimi-k2.5", { vision: false, toolResultImages: "workaround" }],
    ["minimax/minimax-m2.7-fast", { vision: true, contextWindow: 204800 }],
    ["minimax/minimax-m2.5", { vision: false, contextWindow: 204800 }],
    ["doubao-seed-2.0-code", { vision: true, maxOutputTokens: 8192 }],
    ["glm-4.6v", { vision: true, toolResultImages: "workaround", maxOutputTokens: 4096 }],
    ["z-ai/glm-5", { vision: false, toolResultImages: "none", maxOutputTokens: 8192 }],
    ["glm-4.7-flash", { vision: false, toolResultImages: "none" }],
    ["gemma3:1b", { vision: true, toolResultImages: "none" }],
    ["meta-llama/Llama-3.3-70B-Instruct", { vision: true, toolResultImages: "none" }],
    ["", { vision: true, thinking: false, toolResultImages: "workaround", documentBlock: false, maxOutputTokens: 8192, contextWindow: 128000 }],
  ])("%s", (id, expected) => {
    expect(getModelCapabilities(id)).toMatchObject(expected);
  });

  it("hands out copies, so a caller cannot change the table", () => {
    getModelCapabilities("gpt-4o").maxOutputTokens = 1;
    getModelCapabilities("mystery-model").vision = false;
    expect(getModelCapabilities("gpt-4o").maxOutputTokens).toBe(16384);
    expect(getModelCapabilities("mystery-model").vision).toBe(true);
  });
});

describe("getCapabilityTags", () => {
  it.each([
    ["gpt-4.1", ["vision", "long_context"]],
    ["deepseek-reasoner", ["thinking"]],
    ["gpt-5.4", ["vision", "thinking", "long_context"]],
    ["deepseek-chat", []],
  ])("%s", (id, tags) => {
    expect(getCapabilityTags(id)).toEqual(tags);
  });
});

describe("getInferenceParams", () => {
  it.each([
    // A thinking model gets its own ceiling whatever the setting says.
    ["claude-opus-4-6", 4096, { maxTokens: 32768, enableThinking: true, thinkingBudget: 10000 }],
    ["Claude-3-Opus", 4096, { maxTokens: 16384, enableThinking: true, thinkingBudget: 10000 }],
    ["gpt-4o", 4096, { maxTokens: 4096 }],
    ["gpt-4o", 100000, { maxTokens: 16384 }],
    ["qwen3-max", 4096, { maxTokens: 65536, thinkingBudget: 61440 }],
    ["o3", 4096, { maxTokens: 100000, reasoningEffort: "medium" }],
    ["deepseek-reasoner", 4096, { maxTokens: 8192 }],
  ])("%s with a setting of %i", (id, setting, expected) => {
    expect(getInferenceParams(getModelCapabilities(id), setting)).toEqual(expected);
  });

  it("never gives a Qwen thinking budget below 1024", () => {
    const small = { ...getModelCapabilities("qwen3-max"), maxOutputTokens: 2048 };
    expect(getInferenceParams(small, 32768)).toEqual({ maxTokens: 2048, thinkingBudget: 1024 });
  });
});

describe("isTruncatedEmptyTurn", () => {
  it.each([
    ["max_tokens", 0, 0, true],
    ["length", 0, 0, true],
    ["max_tokens", 3, 0, false],
    ["length", 0, 1, false],
    ["end_turn", 0, 0, false],
  ] as const)("%s, %i characters, %i calls", (reason, text, calls, expected) => {
    expect(isTruncatedEmptyTurn(reason, text, calls)).toBe(expected);
  });
});

describe("PROVIDER_CONFIGS", () => {
  it("offers the built-in web search the agent loop passes on, per service", () => {
    const search = Object.fromEntries(
      Object.entries(PROVIDER_CONFIGS)
        .filter(([, c]) => c.capabilities?.webSearch)
        .map(([id, c]) => [id, c.capabilities?.webSearch]),
    );
    expect(search).toEqual({
      bailian: { type: "parameter", paramName: "enable_search", paramValue: true },
      anthropic: { type: "tool", toolSpec: { type: "web_search_20250305", name: "web_search", max_uses: 5 } },
      moonshot: { type: "tool", toolSpec: { type: "builtin_function", function: { name: "$web_search" } } },
      zhipu: { type: "tool", toolSpec: { type: "web_search", web_search: { enable: true, search_engine: "search_pro" } } },
    });
  });
});
