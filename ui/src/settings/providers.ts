// The model services the assistant knows out of the box. The settings store
// builds its default provider list from this catalogue and repairs stored
// providers with it; the agent engine reads each entry's built-in web search.

import { CLOUD_API_BASE } from "./cloudConfig";

export type ApiFormat = "anthropic" | "openai-compatible";

/** How a service searches the web by itself: a request parameter, or a tool definition sent with the request. */
export type BuiltinWebSearch =
  | { type: "parameter"; paramName: string; paramValue: unknown }
  | { type: "tool"; toolSpec: Record<string, unknown> };

export interface ProviderCapabilities {
  webSearch?: BuiltinWebSearch;
  imageGen?: boolean;
}

export interface CatalogModel {
  id: string;
  label: string;
}

export interface ProviderCatalogEntry {
  name: string;
  baseUrl: string;
  format: ApiFormat;
  models: CatalogModel[];
  capabilities?: ProviderCapabilities;
}

/** The maker's model gateway, used with the cloud account instead of an API key. */
export const TARVOLEN_PROVIDER_ID = "tarvolen";
export const TARVOLEN_CHAT_MODEL_ID = "tarvolen-chat";
export const TARVOLEN_IMAGE_MODEL_ID = "tarvolen-image";
export const TARVOLEN_LABEL = "塔沃AI";

/** The Zhipu address before its API version was part of it; old records may still hold it. */
export const ZHIPU_LEGACY_BASE_URL = "https://open.bigmodel.cn/api/paas";

const models = (...pairs: [string, string][]): CatalogModel[] => pairs.map(([id, label]) => ({ id, label }));

/** The catalogue, in the order of the default provider list. */
export const PROVIDER_CONFIGS: Readonly<Record<string, ProviderCatalogEntry>> = {
  tarvolen: {
    name: TARVOLEN_LABEL,
    baseUrl: CLOUD_API_BASE,
    format: "openai-compatible",
    models: models([TARVOLEN_CHAT_MODEL_ID, TARVOLEN_LABEL]),
  },
  volcengine: {
    name: "火山引擎 (Volcengine)",
    baseUrl: "https://ark.cn-beijing.volces.com/api/coding/v3",
    format: "openai-compatible",
    models: models(
      ["doubao-seed-2.0-code", "Doubao Seed 2.0 Code"],
      ["doubao-seed-2.0-pro", "Doubao Seed 2.0 Pro"],
      ["doubao-seed-2.0-lite", "Doubao Seed 2.0 Lite"],
      ["doubao-seed-code", "Doubao Seed Code"],
      ["minimax-m2.5", "MiniMax M2.5"],
      ["glm-4.7", "GLM-4.7"],
      ["deepseek-v3.2", "DeepSeek V3.2"],
      ["kimi-k2.5", "Kimi K2.5"],
    ),
  },
  bailian: {
    name: "阿里百炼 (Bailian)",
    baseUrl: "https://coding.dashscope.aliyuncs.com/v1",
    format: "openai-compatible",
    models: models(
      ["qwen3.5-plus", "Qwen3.5 Plus"],
      ["qwen3-max", "Qwen3 Max"],
      ["qwen3.5-flash", "Qwen3.5 Flash"],
      ["glm-5", "GLM-5"],
      ["kimi-k2.5", "Kimi K2.5"],
      ["minimax-m2.5", "MiniMax M2.5"],
      ["gpt-5.4", "GPT-5.4"],
      ["gpt-5", "GPT-5"],
      ["gemini-3.1-pro-preview", "Gemini 3.1 Pro Preview"],
      ["gemini-3.1-flash-lite-preview", "Gemini 3.1 Flash Lite Preview"],
      ["claude-4.6-sonnet", "Claude 4.6 Sonnet"],
      ["claude-4.6-opus", "Claude 4.6 Opus"],
    ),
    capabilities: {
      webSearch: { type: "parameter", paramName: "enable_search", paramValue: true },
      imageGen: true,
    },
  },
  anthropic: {
    name: "Anthropic",
    // The server root: the Anthropic client adds its own "/v1".
    baseUrl: "https://api.anthropic.com",
    format: "anthropic",
    models: models(
      ["claude-sonnet-4-6", "Claude Sonnet 4.6"],
      ["claude-opus-4-6", "Claude Opus 4.6"],
      ["claude-haiku-4-5-20251001", "Claude Haiku 4.5"],
    ),
    capabilities: {
      webSearch: { type: "tool", toolSpec: { type: "web_search_20250305", name: "web_search", max_uses: 5 } },
    },
  },
  openai: {
    name: "OpenAI",
    baseUrl: "https://api.openai.com",
    format: "openai-compatible",
    models: models(
      ["gpt-4.1", "GPT-4.1"],
      ["gpt-4.1-mini", "GPT-4.1 Mini"],
      ["gpt-4o", "GPT-4o"],
      ["gpt-4o-mini", "GPT-4o Mini"],
    ),
    capabilities: { imageGen: true },
  },
  deepseek: {
    name: "深度求索 (DeepSeek)",
    baseUrl: "https://api.deepseek.com",
    format: "openai-compatible",
    models: models(["deepseek-chat", "DeepSeek V3.2"], ["deepseek-reasoner", "DeepSeek R1"]),
  },
  moonshot: {
    name: "月之暗面 (Moonshot)",
    baseUrl: "https://api.moonshot.cn",
    format: "openai-compatible",
    models: models(
      ["moonshot-v1-8k", "Moonshot v1 8K"],
      ["moonshot-v1-32k", "Moonshot v1 32K"],
      ["moonshot-v1-128k", "Moonshot v1 128K"],
    ),
    capabilities: {
      webSearch: { type: "tool", toolSpec: { type: "builtin_function", function: { name: "$web_search" } } },
    },
  },
  zhipu: {
    name: "智谱 AI (Zhipu)",
    baseUrl: `${ZHIPU_LEGACY_BASE_URL}/v4`,
    format: "openai-compatible",
    models: models(
      ["glm-5", "GLM-5"],
      ["glm-4.7", "GLM-4.7"],
      ["glm-4.7-flash", "GLM-4.7 Flash (免费)"],
      ["glm-4.6v", "GLM-4.6V"],
    ),
    capabilities: {
      webSearch: { type: "tool", toolSpec: { type: "web_search", web_search: { enable: true, search_engine: "search_pro" } } },
      imageGen: true,
    },
  },
  minimax: {
    name: "MiniMax",
    baseUrl: "https://api.minimaxi.com/v1",
    format: "openai-compatible",
    models: models(
      ["MiniMax-M2.7", "MiniMax M2.7"],
      ["MiniMax-M2.7-highspeed", "MiniMax M2.7 Highspeed"],
      ["MiniMax-M2.5", "MiniMax M2.5"],
      ["MiniMax-M2.5-highspeed", "MiniMax M2.5 Highspeed"],
    ),
  },
  siliconflow: {
    name: "硅基流动 (SiliconFlow)",
    baseUrl: "https://api.siliconflow.cn",
    format: "openai-compatible",
    models: models(
      ["deepseek-ai/DeepSeek-V3.2", "DeepSeek V3.2"],
      ["Qwen/Qwen2.5-72B-Instruct", "Qwen 2.5 72B"],
      ["meta-llama/Llama-3.3-70B-Instruct", "Llama 3.3 70B"],
    ),
    capabilities: { imageGen: true },
  },
  qiniu: {
    name: "七牛云 (Qiniu)",
    baseUrl: "https://api.qnaigc.com/v1",
    format: "openai-compatible",
    models: models(
      ["deepseek/deepseek-v3.2-251201", "DeepSeek V3.2"],
      ["deepseek-r1-0528", "DeepSeek R1-0528"],
      ["moonshotai/kimi-k2.5", "Kimi K2.5"],
      ["moonshotai/kimi-k2-thinking", "Kimi K2 Thinking"],
      ["minimax/minimax-m2.5", "Minimax M2.5"],
      ["minimax/minimax-m2.1", "Minimax M2.1"],
      ["z-ai/glm-5", "GLM 5"],
      ["qwen3-max", "Qwen3 Max"],
      ["doubao-seed-2.0-pro", "Doubao Seed 2.0 Pro"],
      ["doubao-seed-2.0-code", "Doubao Seed 2.0 Code"],
      ["openai/gpt-5.4", "GPT-5.4"],
      ["gemini-3.1-flash-lite-preview", "Gemini 3.1 Flash Lite Preview"],
      ["claude-4.6-sonnet", "Claude 4.6 Sonnet"],
      ["claude-4.6-opus", "Claude 4.6 Opus"],
    ),
  },
  openrouter: {
    name: "OpenRouter",
    baseUrl: "https://openrouter.ai/api/v1",
    format: "openai-compatible",
    models: models(
      ["anthropic/claude-opus-4.6", "Claude Opus 4.6"],
      ["anthropic/claude-sonnet-4.6", "Claude Sonnet 4.6"],
      ["openai/gpt-5.4", "GPT-5.4"],
      ["openai/gpt-5.4-pro", "GPT-5.4 Pro"],
      ["google/gemini-3.1-pro-preview", "Gemini 3.1 Pro Preview"],
      ["google/gemini-3.1-flash-lite-preview", "Gemini 3.1 Flash Lite Preview"],
      ["deepseek/deepseek-v3.2", "DeepSeek V3.2"],
      ["deepseek/deepseek-r1", "DeepSeek R1"],
      ["mistralai/mistral-large-2512", "Mistral Large"],
      ["qwen/qwen3.5-plus-02-15", "Qwen 3.5 Plus"],
      ["moonshotai/kimi-k2.5", "Kimi K2.5"],
      ["stepfun/step-3.5-flash:free", "Step 3.5 Flash (Free)"],
    ),
  },
  ollama: {
    name: "Ollama",
    baseUrl: "http://127.0.0.1:11434",
    format: "openai-compatible",
    models: [],
  },
  lmstudio: {
    name: "LM Studio",
    baseUrl: "http://127.0.0.1:1234/v1",
    format: "openai-compatible",
    models: [],
  },
  // Templates for providers the user defines; never in the default list.
  local: { name: "本地模型 (Local)", baseUrl: "", format: "openai-compatible", models: [] },
  custom: { name: "自定义 API", baseUrl: "", format: "openai-compatible", models: [] },
};

/** Catalogue ids that are templates rather than services. */
export const TEMPLATE_PROVIDER_IDS: readonly string[] = ["local", "custom"];

/** The catalogue ids that make up the built-in provider list, in order. */
export function builtinProviderIds(): string[] {
  return Object.keys(PROVIDER_CONFIGS).filter((id) => !TEMPLATE_PROVIDER_IDS.includes(id));
}
