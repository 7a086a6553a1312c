import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { DEFAULT_DISABLED_SKILLS, MCP_STORE_KEY, migrateSettings, runMigrationSteps, type MigrationStep } from "./migrations";
import { PROVIDER_CONFIGS } from "./providers";

const GATEWAY = { providerId: "tarvolen", modelId: "tarvolen-chat" };

/** A provider entry as versions 14 to 32 stored it. */
const entry = (id: string, extra: Record<string, unknown> = {}) => ({
  id,
  source: "builtin",
  name: id,
  enabled: false,
  apiFormat: "openai-compatible",
  baseUrl: "",
  apiKey: "",
  models: [],
  status: "unchecked",
  sortOrder: 0,
  ...extra,
});

const ids = (record: Record<string, unknown>) => (record.providers as { id: string }[]).map((p) => p.id);
const provider = (record: Record<string, unknown>, id: string) =>
  (record.providers as Record<string, unknown>[]).find((p) => p.id === id);

beforeEach(() => localStorage.clear());
afterEach(() => localStorage.clear());

describe("stored records of older versions", () => {
  it("version 0: MCP servers move to their own store, the old Zhipu address is repaired, defaults appear", () => {
    localStorage.setItem(
      MCP_STORE_KEY,
      JSON.stringify({ state: { servers: { gh: { config: { name: "gh" }, status: "connected", tools: [] } } }, version: 1 }),
    );
    const record = migrateSettings(
      {
        provider: "zhipu",
        model: "glm-4",
        baseUrl: "https://open.bigmodel.cn/api/paas",
        apiKey: "zk-1",
        mcpServers: [
          { name: "fs", command: "npx", args: ["-y", "server-fs"] },
          { name: "gh", command: "gh-mcp", enabled: false },
          { name: "off", command: "off-mcp", enabled: false },
        ],
        maxOutputTokens: 8192,
      },
      0,
    );

    expect(provider(record, "zhipu")).toMatchObject({
      enabled: true,
      baseUrl: "https://open.bigmodel.cn/api/paas/v4",
      apiKey: "zk-1",
    });
    expect(record).toMatchObject({
      activeModel: { providerId: "zhipu", modelId: "glm-4" },
      maxOutputTokens: 32768,
      permissionMode: "standard",
      disabledSkills: DEFAULT_DISABLED_SKILLS,
      disabledAgents: [],
      sandboxEnabled: true,
      closeAction: "ask",
      lastUpdateCheck: 0,
      networkIsolationEnabled: false,
      networkWhitelist: [],
      allowPrivateNetworks: true,
      allowSkillCommands: true,
      userNickname: "",
      guideShown: false,
      soul: { proactivity: "companion", draftsOnboardingShown: false },
      safety: { enableContentGuard: true, bypass: [] },
      selectedTarvolenImageModelId: "tarvolen-image",
    });
    expect(record).not.toHaveProperty("mcpServers");
    expect(record).not.toHaveProperty("apiKey");
    expect(JSON.parse(localStorage.getItem(MCP_STORE_KEY) ?? "null").state.servers).toEqual({
      gh: { config: { name: "gh" }, status: "connected", tools: [] },
      fs: { config: { name: "fs", command: "npx", args: ["-y", "server-fs"], enabled: true }, status: "disconnected", tools: [] },
      off: { config: { name: "off", command: "off-mcp", enabled: false }, status: "disconnected", tools: [] },
    });
  });

  it("version 0 without an MCP store entry creates one", () => {
    migrateSettings({ mcpServers: [{ name: "fs", command: "npx" }] }, 0);
    expect(JSON.parse(localStorage.getItem(MCP_STORE_KEY) ?? "null")).toEqual({
      state: { servers: { fs: { config: { name: "fs", command: "npx", enabled: true }, status: "disconnected", tools: [] } } },
    });
  });

  it("version 0 ignores an MCP store entry it cannot read and still loads", () => {
    localStorage.setItem(MCP_STORE_KEY, "{not json");
    const errors = vi.spyOn(console, "error");
    const record = migrateSettings({ mcpServers: [{ name: "fs" }], closeAction: "quit" }, 0);
    expect(record).not.toHaveProperty("mcpServers");
    expect(record.closeAction).toBe("quit");
    expect(errors).not.toHaveBeenCalled();
  });

  it("version 9: the single old key lands on the provider it belonged to", () => {
    const record = migrateSettings({ provider: "deepseek", model: "deepseek-chat", apiKey: "sk-d" }, 9);
    expect(provider(record, "deepseek")).toMatchObject({ enabled: true, apiKey: "sk-d" });
    expect(record.activeModel).toEqual({ providerId: "deepseek", modelId: "deepseek-chat" });
  });

  it("version 13: the flat fields become the provider list, custom services and auxiliary services", () => {
    const record = migrateSettings(
      {
        provider: "openai",
        model: "gpt-4o",
        apiKeys: { openai: "sk-o", moonshot: "" },
        customServices: [
          { id: "svc1", name: "My API", apiFormat: "anthropic", baseUrl: "https://x.example/api", apiKey: "k1", model: "m1" },
          { id: "svc2", name: "Other", apiFormat: "openai-compatible", baseUrl: "https://y.example", apiKey: "", model: "m2" },
        ],
        activeCustomServiceId: "svc1",
        webSearchProvider: "tavily",
        webSearchApiKey: "ws-k",
        imageGenApiKey: "ig-k",
        useBuiltinWebSearch: true,
        recentModels: [{ providerId: "openai", modelId: "gpt-4o" }],
      },
      13,
    );

    const builtinIds = Object.keys(PROVIDER_CONFIGS).filter((id) => id !== "local" && id !== "custom");
    expect(ids(record)).toEqual([...builtinIds, "svc1", "svc2"]);
    expect(provider(record, "openai")).toMatchObject({ enabled: true, apiKey: "sk-o", baseUrl: PROVIDER_CONFIGS.openai.baseUrl });
    expect(provider(record, "moonshot")).toMatchObject({ enabled: false, apiKey: "" });
    expect(provider(record, "svc1")).toEqual({
      id: "svc1",
      source: "custom",
      name: "My API",
      enabled: true,
      apiFormat: "anthropic",
      baseUrl: "https://x.example/api",
      apiKey: "k1",
      models: [{ id: "m1", label: "m1" }],
      status: "unchecked",
      sortOrder: builtinIds.length,
    });
    expect(provider(record, "svc2")).toMatchObject({ enabled: false, sortOrder: builtinIds.length + 1 });
    expect(record).toMatchObject({
      activeModel: { providerId: "svc1", modelId: "m1" },
      recentModels: [],
      favoriteModels: [],
      auxiliaryServices: {
        webSearch: { provider: "tavily", apiKey: "ws-k", baseUrl: "" },
        imageGen: { baseUrl: "", apiKey: "ig-k", model: "dall-e-3" },
      },
    });
    for (const old of ["provider", "model", "apiKeys", "customServices", "activeCustomServiceId", "webSearchApiKey", "imageGenApiKey", "useBuiltinWebSearch"]) {
      expect(record).not.toHaveProperty(old);
    }
  });

  it.each([
    [
      "an old custom address",
      { provider: "custom", baseUrl: "https://c.example/v1", apiFormat: "anthropic", customModel: "my-model", apiKeys: { custom: "ck" } },
      {
        id: "migrated_custom",
        source: "custom",
        name: "自定义 API (迁移)",
        enabled: true,
        apiFormat: "anthropic",
        baseUrl: "https://c.example/v1",
        apiKey: "ck",
        models: [{ id: "my-model", label: "my-model" }],
      },
      { providerId: "migrated_custom", modelId: "my-model" },
    ],
    [
      "an old local model",
      { provider: "local", baseUrl: "http://127.0.0.1:8080/v1", model: "llama3" },
      { id: "migrated_local", name: "本地模型 (迁移)", enabled: true, apiFormat: "openai-compatible", models: [] },
      { providerId: "migrated_local", modelId: "llama3" },
    ],
  ])("version 13 with %s gets a migrated entry and keeps it active", (_label, state, expectedEntry, activeModel) => {
    const record = migrateSettings(state, 13);
    expect(provider(record, expectedEntry.id)).toMatchObject(expectedEntry);
    expect(record.activeModel).toEqual(activeModel);
  });

  it("version 12 with Ollama takes the custom model name and the three-tier permission mode", () => {
    const record = migrateSettings({ provider: "ollama", model: "qwen2", customModel: "qwen2.5:7b" }, 12);
    expect(record.activeModel).toEqual({ providerId: "ollama", modelId: "qwen2.5:7b" });
    expect(provider(record, "ollama")).toMatchObject({ enabled: true, baseUrl: "http://127.0.0.1:11434" });
    expect(record.permissionMode).toBe("standard");
  });

  it("version 17: personality and safety defaults, the gateway first, LM Studio appended, a keyless built-in falls back to the gateway", () => {
    const record = migrateSettings(
      {
        providers: [entry("deepseek", { enabled: true, models: [{ id: "deepseek-chat", label: "DeepSeek V3.2" }] })],
        activeModel: { providerId: "deepseek", modelId: "deepseek-chat" },
      },
      17,
    );
    expect(ids(record)).toEqual(["tarvolen", "deepseek", "lmstudio"]);
    expect((record.providers as { sortOrder: number }[]).map((p) => p.sortOrder)).toEqual([0, 1, 2]);
    expect(provider(record, "tarvolen")).toMatchObject({ enabled: true, userAdded: true, baseUrl: PROVIDER_CONFIGS.tarvolen.baseUrl });
    expect(provider(record, "deepseek")).toMatchObject({ userAdded: true, models: [{ id: "deepseek-chat", capabilities: [] }] });
    expect(record).toMatchObject({
      activeModel: GATEWAY,
      soul: { proactivity: "companion", draftsOnboardingShown: false },
      safety: { enableContentGuard: true, bypass: [] },
      hasRunSensitiveAudit_v015: false,
    });
  });

  it("version 19 keeps the chosen proactivity and adds the drafts flag", () => {
    expect(migrateSettings({ providers: [], soul: { proactivity: "butler" } }, 19).soul).toEqual({
      proactivity: "butler",
      draftsOnboardingShown: false,
    });
  });

  it("version 20: addresses and keys trimmed, Volcengine loses its web search, LM Studio added at its old address", () => {
    const record = migrateSettings(
      {
        providers: [
          entry("deepseek", { baseUrl: "  https://api.deepseek.com \n", apiKey: " sk-1 " }),
          entry("volcengine", { capabilities: { webSearch: { type: "parameter", paramName: "x", paramValue: 1 } } }),
          entry("bailian", { capabilities: { webSearch: { type: "parameter", paramName: "enable_search", paramValue: true }, imageGen: true } }),
        ],
        auxiliaryServices: { webSearch: { provider: "brave", apiKey: " b ", baseUrl: " https://s.example " } },
      },
      20,
    );
    expect(provider(record, "deepseek")).toMatchObject({ baseUrl: "https://api.deepseek.com", apiKey: "sk-1" });
    expect(provider(record, "volcengine")).not.toHaveProperty("capabilities");
    expect(provider(record, "bailian")?.capabilities).toMatchObject({ imageGen: true, webSearch: { paramName: "enable_search" } });
    expect(record.auxiliaryServices).toEqual({ webSearch: { provider: "brave", apiKey: "b", baseUrl: "https://s.example" } });
    // The localhost repair belongs to a later version than the entry, so it runs before the entry exists.
    expect(provider(record, "lmstudio")).toMatchObject({ baseUrl: "http://localhost:1234/v1", enabled: false, userAdded: false });
  });

  it("version 22 gives models without tags the tags of their id", () => {
    const record = migrateSettings(
      {
        providers: [
          entry("openai", {
            models: [
              { id: "gpt-4.1", label: "GPT-4.1" },
              { id: "gpt-4o", label: "GPT-4o", capabilities: [] },
              { id: "custom-x", label: "X", capabilities: ["thinking"] },
            ],
          }),
        ],
      },
      22,
    );
    expect(provider(record, "openai")?.models).toEqual([
      { id: "gpt-4.1", label: "GPT-4.1", capabilities: ["vision", "long_context"] },
      { id: "gpt-4o", label: "GPT-4o", capabilities: ["vision"] },
      { id: "custom-x", label: "X", capabilities: ["thinking"] },
    ]);
  });

  it("version 23 drops the inference parameters the user could once set", () => {
    const record = migrateSettings({ providers: [], temperature: 0.3, enableThinking: true, thinkingBudget: 2000 }, 23);
    for (const old of ["temperature", "enableThinking", "thinkingBudget"]) expect(record).not.toHaveProperty(old);
  });

  it("version 24 lists custom, enabled and keyed providers among the user's", () => {
    const record = migrateSettings(
      {
        providers: [
          entry("c1", { source: "custom" }),
          entry("deepseek", { apiKey: " sk " }),
          entry("openai", { enabled: true }),
          entry("moonshot", { userAdded: false }),
          entry("minimax", { userAdded: true }),
        ],
      },
      24,
    );
    expect((record.providers as { id: string; userAdded?: boolean }[]).map((p) => [p.id, p.userAdded])).toEqual([
      ["tarvolen", true],
      ["c1", true],
      ["deepseek", true],
      ["openai", true],
      ["moonshot", false],
      ["minimax", true],
      ["lmstudio", false],
    ]);
  });

  it("version 25 repairs a sensitivity-audit flag that is not a flag", () => {
    expect(migrateSettings({ providers: [], hasRunSensitiveAudit_v015: "yes" }, 25).hasRunSensitiveAudit_v015).toBe(false);
    expect(migrateSettings({ providers: [], hasRunSensitiveAudit_v015: true }, 25).hasRunSensitiveAudit_v015).toBe(true);
  });

  it("version 27 moves both local servers from localhost to 127.0.0.1 and adds no second LM Studio", () => {
    const record = migrateSettings(
      {
        providers: [
          entry("ollama", { baseUrl: "http://localhost:11434" }),
          entry("lmstudio", { baseUrl: "http://localhost:1234/v1" }),
        ],
      },
      27,
    );
    expect(ids(record)).toEqual(["tarvolen", "ollama", "lmstudio"]);
    expect(provider(record, "ollama")?.baseUrl).toBe("http://127.0.0.1:11434");
    expect(provider(record, "lmstudio")?.baseUrl).toBe("http://127.0.0.1:1234/v1");
  });

  it.each([
    ["default", "standard"],
    ["acceptEdits", "standard"],
    [undefined, "standard"],
    ["smart", "smart"],
    ["autonomous", "autonomous"],
  ])("version 29 permission mode %s becomes %s", (stored, expected) => {
    expect(migrateSettings({ providers: [], permissionMode: stored }, 29).permissionMode).toBe(expected);
  });

  it.each([
    ["a built-in service without a stored key", entry("deepseek", { enabled: true }), GATEWAY],
    ["a built-in service holding a key", entry("deepseek", { enabled: true, apiKey: "sk" }), { providerId: "deepseek", modelId: "m" }],
    ["a local server", entry("ollama", { enabled: true }), { providerId: "ollama", modelId: "m" }],
    ["a custom service", entry("c1", { source: "custom", enabled: true }), { providerId: "c1", modelId: "m" }],
  ])("version 30 with %s active", (_label, active, expected) => {
    const record = migrateSettings({ providers: [active], activeModel: { providerId: active.id, modelId: "m" } }, 30);
    expect(record.activeModel).toEqual(expected);
  });

  it("version 31 repairs an existing gateway entry but keeps the models it fetched and its status", () => {
    const fetched = [{ id: "tarvolen-pro", label: "Pro", capabilities: [] }];
    const record = migrateSettings(
      {
        providers: [
          entry("deepseek", { sortOrder: 0 }),
          entry("tarvolen", { name: "old", baseUrl: "http://old", models: fetched, status: "ok", sortOrder: 1, capabilities: { imageGen: true } }),
        ],
      },
      31,
    );
    expect(ids(record)).toEqual(["deepseek", "tarvolen"]);
    expect(provider(record, "tarvolen")).toEqual({
      ...entry("tarvolen"),
      name: "塔沃AI",
      baseUrl: PROVIDER_CONFIGS.tarvolen.baseUrl,
      enabled: true,
      userAdded: true,
      models: fetched,
      status: "ok",
      sortOrder: 1,
    });
  });

  it("version 32 takes the image model from the auxiliary image settings", () => {
    const record = migrateSettings(
      {
        providers: [],
        tarvolenImageModels: "junk",
        selectedTarvolenImageModelId: "  ",
        auxiliaryServices: { imageGen: { baseUrl: "", apiKey: "", model: " gpt-image-1 " } },
      },
      32,
    );
    expect(record.tarvolenImageModels).toEqual([]);
    expect(record.selectedTarvolenImageModelId).toBe("gpt-image-1");
  });

  it("version 5 without a permission mode ends with the standard mode and the default disabled skills", () => {
    const record = migrateSettings({ disabledSkills: ["mine"], computerUseEnabled: true }, 5);
    expect(record).toMatchObject({ permissionMode: "standard", disabledSkills: DEFAULT_DISABLED_SKILLS, allowSkillCommands: true, computerUseEnabled: true });
  });

  it("a record of a newer version passes unchanged", () => {
    const state = { providers: [entry("deepseek")], permissionMode: "weird", soul: null };
    expect(migrateSettings(structuredClone(state), 40)).toEqual(state);
  });

  it.each(Array.from({ length: 33 }, (_, v) => v))("an empty record of version %i migrates without a failing step", (version) => {
    const errors = vi.spyOn(console, "error");
    const record = migrateSettings({}, version);
    expect(errors).not.toHaveBeenCalled();
    expect(record.selectedTarvolenImageModelId).toBe("tarvolen-image");
  });
});

describe("a failing step", () => {
  const failing = (name: string, onFailure: MigrationStep["onFailure"]): MigrationStep => ({
    name,
    applies: () => true,
    onFailure,
    run: (r) => {
      r.touched = true;
      (r.list as unknown[]).push("half");
      throw new Error("boom");
    },
  });
  const next: MigrationStep = { name: "next", applies: () => true, onFailure: "restore", run: (r) => void (r.after = true) };

  it("of the newest steps leaves what it changed, logs, and the chain goes on", () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const record = runMigrationSteps({ list: [] }, 1, [failing("V28 example", "keep"), next]);
    expect(record).toEqual({ list: ["half"], touched: true, after: true });
    expect(errors).toHaveBeenCalledWith('[settingsStore] migration step "V28 example" failed:', expect.any(Error));
  });

  it("of the older steps puts the record back as it was before the step, logs, and the chain goes on", () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const record = runMigrationSteps({ list: [] }, 1, [failing("V20 example", "restore"), next]);
    expect(record).toEqual({ list: [], after: true });
    expect(errors).toHaveBeenCalledWith('[settingsStore] migration step "V20 example" failed; preserving pre-step state:', expect.any(Error));
  });

  it("a stored state that is not an object migrates as an empty record", () => {
    expect(runMigrationSteps(null, 1, [next])).toEqual({ after: true });
  });
});
