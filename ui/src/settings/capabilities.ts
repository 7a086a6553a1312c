// What the agent engine may expect of a model, by its id: image input, the
// kind of extended reasoning, how tool-result images travel, document blocks,
// and the token limits. A fixed table covers the models we know; any other id
// is classified by name patterns, so the answer is never missing.

export type ThinkingKind = false | "anthropic" | "openai-reasoning" | "qwen" | "uncontrollable";
export type ToolResultImages = "native" | "workaround" | "none";

export interface ModelCapabilities {
  vision: boolean;
  thinking: ThinkingKind;
  toolResultImages: ToolResultImages;
  documentBlock: boolean;
  maxOutputTokens: number;
  contextWindow: number;
}

export type CapabilityTag = "vision" | "thinking" | "long_context" | "image_gen";

export interface InferenceParams {
  maxTokens: number;
  enableThinking?: boolean;
  thinkingBudget?: number;
  reasoningEffort?: "medium";
}

type Row = [
  vision: boolean,
  thinking: ThinkingKind,
  toolResultImages: ToolResultImages,
  documentBlock: boolean,
  maxOutputTokens: number,
  contextWindow: number,
];

const caps = ([vision, thinking, toolResultImages, documentBlock, maxOutputTokens, contextWindow]: Row): ModelCapabilities => ({
  vision,
  thinking,
  toolResultImages,
  documentBlock,
  maxOutputTokens,
  contextWindow,
});

const KNOWN_MODELS: ReadonlyMap<string, Row> = new Map<string, Row>([
  ["claude-opus-4-6", [true, "anthropic", "native", true, 32768, 200000]],
  ["claude-sonnet-4-6", [true, "anthropic", "native", true, 32768, 200000]],
  ["claude-haiku-4-5-20251001", [true, false, "native", true, 8192, 200000]],
  ["claude-3-5-sonnet-20241022", [true, false, "native", true, 8192, 200000]],
  ["claude-3-5-haiku-20241022", [true, false, "native", true, 8192, 200000]],
  ["gpt-4o", [true, false, "workaround", false, 16384, 128000]],
  ["gpt-4o-mini", [true, false, "workaround", false, 16384, 128000]],
  ["gpt-4.1", [true, false, "workaround", false, 32768, 1048576]],
  ["gpt-4.1-mini", [true, false, "workaround", false, 32768, 1048576]],
  ["gpt-4.1-nano", [true, false, "workaround", false, 32768, 1048576]],
  ["gpt-5.4", [true, "openai-reasoning", "workaround", false, 128000, 1048576]],
  ["o3", [true, "openai-reasoning", "workaround", false, 100000, 200000]],
  ["o3-mini", [false, "openai-reasoning", "workaround", false, 100000, 200000]],
  ["o4-mini", [true, "openai-reasoning", "workaround", false, 100000, 200000]],
  ["deepseek-chat", [false, false, "none", false, 8192, 128000]],
  ["deepseek-reasoner", [false, "uncontrollable", "none", false, 8192, 128000]],
  ["doubao-seed-2-0-pro-260215", [true, false, "workaround", false, 32768, 256000]],
  ["qwen-max", [false, false, "workaround", false, 8192, 262144]],
  ["qwen-plus", [false, false, "workaround", false, 32768, 131072]],
  ["qwen3-max", [false, "qwen", "workaround", false, 65536, 262144]],
  ["qwen3.7-max", [false, "qwen", "workaround", false, 65536, 1000000]],
  ["moonshot-v1-128k", [false, false, "none", false, 4096, 128000]],
  ["MiniMax-M2.7", [true, false, "workaround", false, 8192, 204800]],
  ["MiniMax-M2.7-highspeed", [true, false, "workaround", false, 8192, 204800]],
  ["MiniMax-M2.5", [false, false, "workaround", false, 8192, 204800]],
  ["MiniMax-M2.5-highspeed", [false, false, "workaround", false, 8192, 204800]],
  ["gemma3", [true, false, "none", false, 8192, 128000]],
  ["gemma3:27b", [true, false, "none", false, 8192, 128000]],
  ["gemma3:12b", [true, false, "none", false, 8192, 128000]],
  ["gemma3:4b", [true, false, "none", false, 8192, 128000]],
  ["gemma2", [false, false, "none", false, 8192, 8192]],
  ["llama3.3", [false, false, "none", false, 4096, 128000]],
  ["llama3.2", [true, false, "none", false, 4096, 128000]],
  ["llama3.1", [false, false, "none", false, 4096, 128000]],
  ["qwen2.5", [false, false, "none", false, 8192, 32768]],
  ["qwen3", [false, false, "none", false, 8192, 128000]],
  ["phi4", [false, false, "none", false, 4096, 16384]],
  ["phi3", [false, false, "none", false, 4096, 128000]],
  ["mistral", [false, false, "none", false, 4096, 32768]],
  ["codellama", [false, false, "none", false, 4096, 16384]],
  ["deepseek-r1:distill", [false, "uncontrollable", "none", false, 8192, 128000]],
  ["glm-4", [false, false, "none", false, 4096, 128000]],
  ["glm-4v", [true, false, "workaround", false, 4096, 128000]],
  ["glm-5", [false, false, "none", false, 8192, 128000]],
]);

const ANTHROPIC_LIKE: Row = [true, false, "native", true, 16384, 200000];
const OPENAI_LIKE: Row = [true, false, "workaround", false, 16384, 128000];
const DEEPSEEK_LIKE: Row = [false, false, "none", false, 8192, 128000];
const QWEN_LIKE: Row = [false, false, "workaround", false, 8192, 131072];
const GENERAL: Row = [true, false, "workaround", false, 8192, 128000];

/** Family rules over the lower-cased last path segment; the first match answers. */
const FAMILY_RULES: readonly [RegExp, ModelCapabilities][] = [
  [/claude.*opus/, { ...caps(ANTHROPIC_LIKE), thinking: "anthropic", maxOutputTokens: 16384 }],
  [/claude/, caps(ANTHROPIC_LIKE)],
  [/^(o3|o4)/, { ...caps(OPENAI_LIKE), thinking: "openai-reasoning" }],
  [/gpt-4|gpt-5/, caps(OPENAI_LIKE)],
  [/gpt-3\.5/, { ...caps(OPENAI_LIKE), vision: false }],
  [/deepseek.*(r1|reasoner)/, { ...caps(DEEPSEEK_LIKE), thinking: "uncontrollable" }],
  [/deepseek/, caps(DEEPSEEK_LIKE)],
  [/qwen3\.?\d*-max/, { ...caps(QWEN_LIKE), thinking: "qwen", maxOutputTokens: 65536, contextWindow: 1000000 }],
  [/qwen/, caps(QWEN_LIKE)],
  [/doubao|seed/, { ...caps(OPENAI_LIKE), maxOutputTokens: 8192 }],
  [/minimax.*m2\.7/, caps([true, false, "workaround", false, 8192, 204800])],
  [/minimax/, caps([false, false, "workaround", false, 8192, 204800])],
  [/moonshot|kimi/, { ...caps(GENERAL), vision: false }],
  [/gemma3/, caps([true, false, "none", false, 8192, 128000])],
  [/gemma/, { ...caps(GENERAL), vision: false, toolResultImages: "none" }],
  [/phi3|phi4/, { ...caps(GENERAL), vision: false, toolResultImages: "none" }],
  [/llama|mistral/, { ...caps(GENERAL), toolResultImages: "none" }],
  [/glm.*v/, caps([true, false, "workaround", false, 4096, 128000])],
  [/glm/, caps([false, false, "none", false, 8192, 128000])],
];

/** Capabilities of any model id: its table row, its last path segment's row, a family rule, or the general profile. */
export function getModelCapabilities(modelId: string): ModelCapabilities {
  const id = typeof modelId === "string" ? modelId : "";
  const exact = KNOWN_MODELS.get(id);
  if (exact) return caps(exact);
  const lastSegment = id.slice(id.lastIndexOf("/") + 1);
  if (id.includes("/")) {
    const bySegment = KNOWN_MODELS.get(lastSegment);
    if (bySegment) return caps(bySegment);
  }
  const name = lastSegment.toLowerCase();
  for (const [pattern, answer] of FAMILY_RULES) {
    if (pattern.test(name)) return { ...answer };
  }
  return caps(GENERAL);
}

/** The tags shown beside a chat model, in this order: vision, thinking, long_context. */
export function getCapabilityTags(modelId: string): CapabilityTag[] {
  const c = getModelCapabilities(modelId);
  const tags: CapabilityTag[] = [];
  if (c.vision) tags.push("vision");
  if (c.thinking !== false) tags.push("thinking");
  if (c.contextWindow >= 512000) tags.push("long_context");
  return tags;
}

/**
 * Request parameters of one model call. A thinking model gets its own output
 * ceiling (the reasoning needs the room); any other model the smaller of the
 * user's setting and its ceiling.
 */
export function getInferenceParams(capabilities: ModelCapabilities, maxOutputSetting: number): InferenceParams {
  const ceiling =
    capabilities.thinking !== false
      ? capabilities.maxOutputTokens
      : Math.min(maxOutputSetting, capabilities.maxOutputTokens);
  switch (capabilities.thinking) {
    case "qwen":
      return { maxTokens: ceiling, thinkingBudget: Math.max(1024, ceiling - 4096) };
    case "anthropic":
      return { maxTokens: Math.max(ceiling, 16384), enableThinking: true, thinkingBudget: 10000 };
    case "openai-reasoning":
      return { maxTokens: ceiling, reasoningEffort: "medium" };
    default:
      return { maxTokens: ceiling };
  }
}

/** A turn cut off by the token limit before it produced any text or tool call. */
export function isTruncatedEmptyTurn(stopReason: string | null | undefined, trimmedTextLength: number, toolCallCount: number): boolean {
  return (stopReason === "max_tokens" || stopReason === "length") && trimmedTextLength === 0 && toolCallCount === 0;
}
