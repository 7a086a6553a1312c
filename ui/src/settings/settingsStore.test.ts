import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useAuthStore } from "./account/authStore";
import { getLocaleSetting, setLocaleSetting, subscribeLocale } from "./i18n";
import { PROVIDER_CONFIGS } from "./providers";
import {
  getActiveProviderCredential,
  providerRequiresApiKey,
  reconcileActiveProvider,
  resolveAgentModel,
  useSettingsStore,
  type NewProvider,
} from "./settingsStore";
import { installFakeSecretStore, loadSettingsFrom, settle, storedSettings, type FakeSecretStore } from "./testing";
import type { AppSettings, ProviderSettings } from "./types";

let secrets: FakeSecretStore;

beforeEach(() => {
  secrets = installFakeSecretStore();
});
afterEach(() => {
  secrets.fake.uninstall();
  useAuthStore.setState(useAuthStore.getInitialState(), true);
  setLocaleSetting("system");
  localStorage.clear();
});

const actions = () => useSettingsStore.getState();
const providerOf = (id: string) => actions().providers.find((p) => p.id === id);

const stored = (id: string, extra: Partial<ProviderSettings> = {}): ProviderSettings => ({
  id,
  source: "builtin",
  name: id,
  enabled: false,
  apiFormat: "openai-compatible",
  baseUrl: "",
  apiKey: "",
  models: [{ id: `${id}-model`, label: id, capabilities: [] }],
  status: "unchecked",
  sortOrder: 0,
  userAdded: false,
  ...extra,
});

const newProvider = (extra: Partial<NewProvider> = {}): NewProvider => ({
  source: "custom",
  name: "Mine",
  enabled: true,
  apiFormat: "openai-compatible",
  baseUrl: "  https://mine.example/v1 ",
  apiKey: " sk-mine ",
  models: [{ id: "mine-1", label: "Mine 1", capabilities: [] }],
  userAdded: true,
  ...extra,
});

describe("loading", () => {
  it("first launch: the 14 built-in providers, only the gateway enabled and active", async () => {
    const s = await loadSettingsFrom(null);
    expect(s.providers.map((p) => p.id)).toEqual(Object.keys(PROVIDER_CONFIGS).filter((id) => id !== "local" && id !== "custom"));
    expect(s.providers).toHaveLength(14);
    expect(s.providers.filter((p) => p.enabled).map((p) => p.id)).toEqual(["tarvolen"]);
    expect(s.providers.filter((p) => p.userAdded).map((p) => p.id)).toEqual(["tarvolen"]);
    expect(s.providers.map((p) => p.sortOrder)).toEqual([...Array(14).keys()]);
    expect(providerOf("tarvolen")?.models).toEqual([{ id: "tarvolen-chat", label: "塔沃AI", capabilities: ["vision"] }]);
    expect(s.activeModel).toEqual({ providerId: "tarvolen", modelId: "tarvolen-chat" });
    expect(s.disabledSkills).toHaveLength(18);
    expect(useSettingsStore.persist.hasHydrated()).toBe(true);
  });

  it("a stored field replaces its default whole, and what is not kept starts afresh", async () => {
    const s = await loadSettingsFrom({
      state: {
        soul: { proactivity: "shy" },
        language: "en-US",
        sidebarCollapsed: true,
        viewMode: "settings",
        activeSystemTab: "about",
        activeToolboxTab: "mcp",
        toolboxSearchQuery: "git",
        updateInfo: { version: "9.9.9", releaseNotes: "", releaseUrl: "", publishedAt: "" },
        updateInstalling: true,
        failedSecretKeys: ["provider:x"],
        agentMaxTurns: 40,
      },
      version: 33,
    });
    expect(s.soul).toEqual({ proactivity: "shy" });
    expect(s).toMatchObject({
      language: "en-US",
      sidebarCollapsed: true,
      viewMode: "chat",
      activeSystemTab: "usage",
      activeToolboxTab: "skills",
      toolboxSearchQuery: "",
      updateInfo: null,
      updateInstalling: false,
      failedSecretKeys: [],
      agentMaxTurns: 40,
    });
    expect(getLocaleSetting()).toBe("en-US");
  });

  it("hands the stored language to the dictionaries without telling listeners", async () => {
    const listener = vi.fn();
    const unsubscribe = subscribeLocale(listener);
    await loadSettingsFrom({ state: { language: "zh-CN" }, version: 33 });
    unsubscribe();
    expect(getLocaleSetting()).toBe("zh-CN");
    expect(listener).not.toHaveBeenCalled();
  });

  it("ignores a stored field of the wrong kind instead of breaking every reader", async () => {
    const s = await loadSettingsFrom({ state: { providers: "oops", networkWhitelist: { a: 1 }, maxOutputTokens: 4096 }, version: 33 });
    expect(s.providers).toHaveLength(14);
    expect(s.networkWhitelist).toEqual([]);
    expect(s.maxOutputTokens).toBe(4096);
  });

  it("puts the gateway back when a stored list lacks it", async () => {
    const s = await loadSettingsFrom({ state: { providers: [stored("deepseek", { sortOrder: 0 })] }, version: 33 });
    expect(s.providers.map((p) => [p.id, p.sortOrder])).toEqual([
      ["tarvolen", 0],
      ["deepseek", 1],
    ]);
  });

  it.each([
    [
      "no active provider: the first enabled usable one",
      [stored("deepseek", { enabled: true }), stored("ollama", { enabled: true })],
      { providerId: "gone", modelId: "x" },
      { providerId: "ollama", modelId: "ollama-model" },
    ],
    [
      "no active provider and none usable: the first enabled one",
      [stored("deepseek"), stored("openai", { enabled: true })],
      { providerId: "", modelId: "" },
      { providerId: "openai", modelId: "openai-model" },
    ],
    [
      "a disabled but usable active provider is enabled again",
      [stored("lmstudio"), stored("ollama", { enabled: true })],
      { providerId: "lmstudio", modelId: "picked" },
      { providerId: "lmstudio", modelId: "picked" },
    ],
    [
      "a disabled unusable active provider gives way to another usable one",
      [stored("deepseek"), stored("ollama", { enabled: true, models: [] })],
      { providerId: "deepseek", modelId: "picked" },
      { providerId: "ollama", modelId: "" },
    ],
    [
      "a disabled unusable active provider with nothing better stays",
      [stored("deepseek"), stored("openai", { enabled: true })],
      { providerId: "deepseek", modelId: "picked" },
      { providerId: "deepseek", modelId: "picked" },
    ],
    [
      "an enabled active provider stays, usable or not",
      [stored("ollama", { enabled: true }), stored("deepseek", { enabled: true })],
      { providerId: "deepseek", modelId: "picked" },
      { providerId: "deepseek", modelId: "picked" },
    ],
  ])("reconcileActiveProvider: %s", (_label, providers, activeModel, expected) => {
    const record = { providers, activeModel };
    reconcileActiveProvider(record);
    expect(record.activeModel).toEqual(expected);
    if (expected.providerId === "lmstudio") expect(providers[0].enabled).toBe(true);
  });

  it("reconciles the active provider at load, with the gateway always there to fall back on", async () => {
    const s = await loadSettingsFrom({
      state: { providers: [stored("deepseek", { enabled: true })], activeModel: { providerId: "gone", modelId: "x" } },
      version: 33,
    });
    expect(s.activeModel).toEqual({ providerId: "tarvolen", modelId: "tarvolen-chat" });
  });

  it("writes a migrated record back at once, at the current version", async () => {
    await loadSettingsFrom({ state: { providers: [], permissionMode: "default" }, version: 20 });
    expect(storedSettings()).toMatchObject({ version: 33, state: { permissionMode: "standard" } });
  });
});

describe("actions", () => {
  beforeEach(async () => {
    await loadSettingsFrom(null);
  });

  it("selectModel keeps the five most recent pairs, newest first, without duplicates", () => {
    for (const m of ["a", "b", "c", "d", "e", "f"]) actions().selectModel("p", m);
    actions().selectModel("p", "d");
    expect(actions().activeModel).toEqual({ providerId: "p", modelId: "d" });
    expect(actions().recentModels.map((r) => r.modelId)).toEqual(["d", "f", "e", "c", "b"]);
  });

  it("toggleFavorite adds and removes a pair", () => {
    actions().toggleFavorite("p", "a");
    actions().toggleFavorite("p", "b");
    actions().toggleFavorite("p", "a");
    expect(actions().favoriteModels).toEqual([{ providerId: "p", modelId: "b" }]);
  });

  it("reorderProviders numbers the listed ones and gives the others -1", () => {
    actions().reorderProviders(["openai", "tarvolen"]);
    expect(providerOf("openai")?.sortOrder).toBe(0);
    expect(providerOf("tarvolen")?.sortOrder).toBe(1);
    expect(providerOf("deepseek")?.sortOrder).toBe(-1);
  });

  it("addProvider trims, numbers and activates the first enabled provider, and stores its key", async () => {
    actions().toggleProvider("tarvolen");
    const id = actions().addProvider(newProvider());
    expect(id).toMatch(/^[0-9a-z]{9,}$/);
    expect(providerOf(id)).toMatchObject({ baseUrl: "https://mine.example/v1", apiKey: "sk-mine", status: "unchecked", sortOrder: 14 });
    expect(actions().activeModel).toEqual({ providerId: id, modelId: "mine-1" });
    await settle();
    expect(secrets.entries.get(`provider:${id}`)).toBe("sk-mine");
  });

  it("addProvider leaves the active model alone when a provider was already enabled", () => {
    actions().addProvider(newProvider());
    expect(actions().activeModel.providerId).toBe("tarvolen");
  });

  it.each([
    ["a key", " sk-new ", "sk-new"],
    ["blanks", "   ", undefined],
    ["the empty text", "", undefined],
  ])("updateProvider with %s writes the key through or removes it", async (_label, key, inStore) => {
    secrets.entries.set("provider:deepseek", "sk-old");
    actions().updateProvider("deepseek", { apiKey: key, baseUrl: " https://d.example " });
    expect(providerOf("deepseek")).toMatchObject({ apiKey: key.trim(), baseUrl: "https://d.example" });
    await settle();
    expect(secrets.entries.get("provider:deepseek")).toBe(inStore);
  });

  it("updateProvider without a key leaves the secret store alone", async () => {
    actions().updateProvider("deepseek", { enabled: true });
    await settle();
    expect(secrets.fake.callsTo("secret_set")).toEqual([]);
    expect(secrets.fake.callsTo("secret_delete")).toEqual([]);
  });

  it("a failed write-through is logged and the change stands", async () => {
    secrets.fake.fail("secret_set", "io error: disk full");
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    actions().updateProvider("deepseek", { apiKey: "sk" });
    await settle();
    expect(providerOf("deepseek")?.apiKey).toBe("sk");
    expect(warn).toHaveBeenCalledWith("[secrets] updateProvider(deepseek) failed:", "io error: disk full");
  });

  it("removeProvider of the active provider with nothing else enabled leaves an empty model reference", async () => {
    secrets.entries.set("provider:tarvolen", "x");
    actions().removeProvider("tarvolen");
    expect(actions().activeModel).toEqual({ providerId: "", modelId: "" });
    await settle();
    expect(secrets.entries.has("provider:tarvolen")).toBe(false);
  });

  it("removeProvider of the active provider moves to the first enabled one", () => {
    actions().updateProvider("openai", { enabled: true });
    actions().removeProvider("tarvolen");
    expect(actions().activeModel).toEqual({ providerId: "openai", modelId: "gpt-4.1" });
  });

  it("setTarvolenImageModels keeps a selection that is still listed, else takes the first, else the default", () => {
    const model = (id: string) => ({ id, label: id, capabilities: ["image_gen" as const] });
    actions().selectTarvolenImageModel("b");
    actions().setTarvolenImageModels([model("a"), model("b")]);
    expect(actions().selectedTarvolenImageModelId).toBe("b");
    actions().setTarvolenImageModels([model("c")]);
    expect(actions().selectedTarvolenImageModelId).toBe("c");
    actions().setTarvolenImageModels([]);
    expect(actions().selectedTarvolenImageModelId).toBe("tarvolen-image");
  });

  it("setAuxiliaryWebSearch trims, stores the key, and removing the settings removes the key", async () => {
    actions().setAuxiliaryWebSearch({ provider: "tavily", apiKey: " tv " });
    expect(actions().auxiliaryServices.webSearch).toEqual({ provider: "tavily", apiKey: "tv", baseUrl: "" });
    await settle();
    expect(secrets.entries.get("aux:webSearch")).toBe("tv");
    actions().setAuxiliaryWebSearch(null);
    expect(actions().auxiliaryServices).toEqual({});
    await settle();
    expect(secrets.entries.has("aux:webSearch")).toBe(false);
  });

  it("never persists a key, whatever the record holds in memory", () => {
    actions().updateProvider("deepseek", { apiKey: "sk-secret" });
    actions().setAuxiliaryImageGen({ model: "dall-e-3", apiKey: "ig-secret", baseUrl: "" });
    actions().addProvider(newProvider({ apiKey: "sk-added" }));
    const text = JSON.stringify(storedSettings());
    expect(text).not.toContain("secret");
    expect(text).not.toContain("sk-added");
    expect(storedSettings().state.auxiliaryServices).toEqual({ imageGen: { model: "dall-e-3", apiKey: "", baseUrl: "" } });
  });

  it("navigation: opening and closing views and tabs", () => {
    actions().setActiveSystemTab("sandbox");
    actions().openSystemSettings();
    expect(actions()).toMatchObject({ viewMode: "settings", activeSystemTab: "sandbox" });
    actions().openSystemSettings("about");
    expect(actions().activeSystemTab).toBe("about");
    actions().openAutomation();
    expect(actions()).toMatchObject({ viewMode: "automation", activeAutomationTab: "schedule" });
    actions().setToolboxSearchQuery("pdf");
    actions().openToolbox("mcp");
    expect(actions()).toMatchObject({ viewMode: "toolbox", activeToolboxTab: "mcp", toolboxSearchQuery: "" });
    actions().setToolboxSearchQuery("pdf");
    actions().setActiveToolboxTab("agents");
    expect(actions().toolboxSearchQuery).toBe("");
    actions().setInstallingItem("x");
    actions().setToolboxSearchQuery("q");
    actions().closeToolbox();
    expect(actions()).toMatchObject({ viewMode: "chat", installingItem: null, toolboxSearchQuery: "" });
  });

  it("toggleSkillEnabled and autoDisableProjectSkills", () => {
    actions().toggleSkillEnabled("pdf");
    expect(actions().disabledSkills).not.toContain("pdf");
    actions().toggleSkillEnabled("pdf");
    expect(actions().disabledSkills.at(-1)).toBe("pdf");

    const before = localStorage.getItem("tarvolen-settings");
    const setItem = vi.spyOn(Storage.prototype, "setItem");
    actions().autoDisableProjectSkills(["pdf", "docx"]);
    expect(setItem).not.toHaveBeenCalled();
    expect(localStorage.getItem("tarvolen-settings")).toBe(before);
    actions().autoDisableProjectSkills(["mine", "pdf", "mine"]);
    expect(actions().disabledSkills.filter((n) => n === "mine")).toHaveLength(1);
  });

  it("the soul and safety setters keep the other member", () => {
    actions().setProactivity("butler");
    actions().setDraftsOnboardingShown(true);
    actions().setContentGuardEnabled(false);
    expect(actions().soul).toEqual({ proactivity: "butler", draftsOnboardingShown: true });
    expect(actions().safety).toEqual({ enableContentGuard: false, bypass: [] });
  });

  it("setLanguage stores the value and switches the dictionaries at once", () => {
    const listener = vi.fn();
    const unsubscribe = subscribeLocale(listener);
    actions().setLanguage("en-US");
    unsubscribe();
    expect(storedSettings().state.language).toBe("en-US");
    expect(getLocaleSetting()).toBe("en-US");
    expect(listener).toHaveBeenCalledTimes(1);
  });
});

describe("functions over a settings record", () => {
  const record = (active: string, providers: ProviderSettings[]): AppSettings =>
    ({ ...useSettingsStore.getState(), providers, activeModel: { providerId: active, modelId: "active-model" } }) as AppSettings;

  it.each([
    [undefined, "active-model"],
    ["inherit", "active-model"],
    ["offered-model", "offered-model"],
    ["disabled-model", "active-model"],
    ["unknown", "active-model"],
  ])("resolveAgentModel(%s)", (name, expected) => {
    const providers = [
      stored("a", { enabled: true, models: [{ id: "offered-model", label: "", capabilities: [] }] }),
      stored("b", { enabled: false, models: [{ id: "disabled-model", label: "", capabilities: [] }] }),
    ];
    expect(resolveAgentModel(name, record("a", providers))).toBe(expected);
  });

  it("the gateway's credential is the account's token, any other provider's its key", () => {
    useAuthStore.setState({ accessToken: "token-1" });
    const providers = [stored("tarvolen", { apiKey: "ignored" }), stored("deepseek", { apiKey: "sk-d" })];
    expect(getActiveProviderCredential(record("tarvolen", providers))).toBe("token-1");
    expect(getActiveProviderCredential(record("deepseek", providers))).toBe("sk-d");
    expect(getActiveProviderCredential(record("gone", providers))).toBe("");
  });

  it.each([
    ["tarvolen", false],
    ["ollama", false],
    ["lmstudio", false],
    ["deepseek", true],
    ["1abc23xyz", true],
  ])("providerRequiresApiKey for %s", (id, expected) => {
    expect(providerRequiresApiKey(record(id, []))).toBe(expected);
  });
});
