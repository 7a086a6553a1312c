// Lifts a stored settings record of any older version to the current shape.
// The steps run from the newest down to the oldest, then the V0 step, then
// V31 and V33 once more so that their result also holds after V14 rebuilt the
// provider list. A step that throws is logged and skipped.

import { getCapabilityTags } from "./capabilities";
import {
  PROVIDER_CONFIGS,
  ZHIPU_LEGACY_BASE_URL,
  builtinProviderIds,
} from "./providers";
import {
  ensureTarvolenImageModel,
  ensureTarvolenProvider,
  fixTarvolenActiveModel,
  isLoose,
  textOf,
  type Loose,
} from "./providerList";

export const SETTINGS_VERSION = 33;

/** Skills that are off until the user turns them on. */
export const DEFAULT_DISABLED_SKILLS: readonly string[] = [
  "alert-sop",
  "algorithmic-art",
  "brand-guidelines",
  "canvas-design",
  "claude-api",
  "create-agent",
  "doc-coauthoring",
  "docx",
  "frontend-design",
  "infographic",
  "internal-comms",
  "pdf",
  "pptx",
  "slack-gif-creator",
  "theme-factory",
  "web-artifacts-builder",
  "webapp-testing",
  "xlsx",
];

/** Where the MCP servers of version-0 records move to. */
export const MCP_STORE_KEY = "tarvolen-mcp-store";

export interface MigrationStep {
  name: string;
  applies: (version: number) => boolean;
  run: (record: Loose) => void;
  /**
   * "keep": a failure leaves whatever the step had changed; "restore": the
   * record goes back to its state before the step.
   */
  onFailure: "keep" | "restore";
}

const absent = (record: Loose, key: string): boolean => record[key] === undefined;

const setIfAbsent = (record: Loose, key: string, value: unknown): void => {
  if (absent(record, key)) record[key] = value;
};

/** The entries of the provider list that are objects; empty when there is no list. */
const providerEntries = (record: Loose): Loose[] =>
  Array.isArray(record.providers) ? record.providers.filter(isLoose) : [];

const trimTextMembers = (entry: Loose, keys: string[]): void => {
  for (const key of keys) {
    if (typeof entry[key] === "string") entry[key] = (entry[key] as string).trim();
  }
};

function fixLocalhost(record: Loose, id: string, from: string, to: string): void {
  for (const p of providerEntries(record)) {
    if (p.id === id && p.baseUrl === from) p.baseUrl = to;
  }
}

function addLmStudio(record: Loose): void {
  if (!Array.isArray(record.providers)) return;
  if (providerEntries(record).some((p) => p.id === "lmstudio")) return;
  record.providers.push({
    id: "lmstudio",
    source: "builtin",
    name: "LM Studio",
    enabled: false,
    apiFormat: "openai-compatible",
    baseUrl: "http://localhost:1234/v1",
    apiKey: "",
    models: [],
    status: "unchecked",
    sortOrder: record.providers.length,
    userAdded: false,
  });
}

function backfillUserAdded(record: Loose): void {
  for (const p of providerEntries(record)) {
    if (p.userAdded === true) continue;
    if (p.source === "custom" || p.enabled === true || textOf(p.apiKey).trim() !== "") p.userAdded = true;
  }
}

function backfillModelCapabilities(record: Loose): void {
  for (const p of providerEntries(record)) {
    if (!Array.isArray(p.models)) continue;
    for (const m of p.models) {
      if (!isLoose(m)) continue;
      if (!Array.isArray(m.capabilities) || m.capabilities.length === 0) m.capabilities = getCapabilityTags(textOf(m.id));
    }
  }
}

function stripVolcengineWebSearch(record: Loose): void {
  for (const p of providerEntries(record)) {
    if (p.id !== "volcengine" || !isLoose(p.capabilities)) continue;
    delete p.capabilities.webSearch;
    if (Object.keys(p.capabilities).length === 0) delete p.capabilities;
  }
}

function trimAddressesAndKeys(record: Loose): void {
  for (const p of providerEntries(record)) trimTextMembers(p, ["baseUrl", "apiKey"]);
  const aux = record.auxiliaryServices;
  if (!isLoose(aux)) return;
  for (const service of [aux.webSearch, aux.imageGen]) {
    if (isLoose(service)) trimTextMembers(service, ["baseUrl", "apiKey"]);
  }
}

/** Rebuilds the provider list from the flat fields of records older than version 14. */
function rebuildProviders(record: Loose): void {
  const oldProvider = textOf(record.provider) || "qiniu";
  const oldModel = textOf(record.model);
  const customModel = textOf(record.customModel);
  const oldBaseUrl = textOf(record.baseUrl);
  const oldFormat = textOf(record.apiFormat) || "openai-compatible";
  const activeCustomServiceId = textOf(record.activeCustomServiceId);
  const customServices = Array.isArray(record.customServices) ? record.customServices.filter(isLoose) : [];

  // Records older than version 10 hold one key in `apiKey` instead of the
  // `apiKeys` map. The step that converts it runs after this one, when the
  // list is already built, so the key would end in a member nobody reads:
  // take it into the map here so that it lands on its provider.
  let apiKeys: Loose = isLoose(record.apiKeys) ? record.apiKeys : {};
  if (!isLoose(record.apiKeys) && textOf(record.apiKey) !== "") {
    apiKeys = { [oldProvider]: record.apiKey };
    delete record.apiKey;
  }
  const keyFor = (id: string): string => textOf(apiKeys[id]);

  const providers: Loose[] = builtinProviderIds().map((id, index) => {
    const config = PROVIDER_CONFIGS[id];
    const isOld = id === oldProvider;
    const entry: Loose = {
      id,
      source: "builtin",
      name: config.name,
      enabled: keyFor(id) !== "" || isOld,
      apiFormat: config.format,
      baseUrl: isOld && oldBaseUrl !== "" ? oldBaseUrl : config.baseUrl,
      apiKey: keyFor(id),
      models: config.models.map((m) => ({ id: m.id, label: m.label })),
      status: "unchecked",
      sortOrder: index,
    };
    if (config.capabilities) entry.capabilities = structuredClone(config.capabilities);
    return entry;
  });

  for (const service of customServices) {
    const model = textOf(service.model);
    providers.push({
      id: service.id,
      source: "custom",
      name: service.name,
      enabled: activeCustomServiceId !== "" && service.id === activeCustomServiceId,
      apiFormat: service.apiFormat,
      baseUrl: service.baseUrl,
      apiKey: service.apiKey,
      models: [{ id: model, label: model }],
      status: "unchecked",
      sortOrder: providers.length,
    });
  }

  const migratedEntry = (id: string, name: string, keyId: string): Loose => ({
    id,
    source: "custom",
    name,
    enabled: true,
    apiFormat: oldFormat,
    baseUrl: oldBaseUrl,
    apiKey: keyFor(keyId),
    models: customModel !== "" ? [{ id: customModel, label: customModel }] : [],
    status: "unchecked",
    sortOrder: providers.length,
  });
  if (oldProvider === "custom" && activeCustomServiceId === "" && oldBaseUrl !== "") {
    providers.push(migratedEntry("migrated_custom", "自定义 API (迁移)", "custom"));
  }
  if (oldProvider === "local" && oldBaseUrl !== "") {
    providers.push(migratedEntry("migrated_local", "本地模型 (迁移)", "local"));
  }

  let activeModel: { providerId: string; modelId: string };
  if (activeCustomServiceId !== "") {
    const service = customServices.find((s) => s.id === activeCustomServiceId);
    activeModel = { providerId: activeCustomServiceId, modelId: textOf(service?.model) || customModel || oldModel };
  } else if (oldProvider === "custom" && oldBaseUrl !== "") {
    activeModel = { providerId: "migrated_custom", modelId: customModel || oldModel };
  } else if (oldProvider === "local") {
    activeModel = { providerId: "migrated_local", modelId: customModel || oldModel };
  } else if (oldModel === "__custom__" || oldProvider === "ollama") {
    activeModel = { providerId: oldProvider, modelId: customModel };
  } else {
    activeModel = { providerId: oldProvider, modelId: oldModel };
  }

  const auxiliaryServices: Loose = {};
  const webSearchKey = textOf(record.webSearchApiKey);
  if (webSearchKey !== "") {
    auxiliaryServices.webSearch = {
      provider: textOf(record.webSearchProvider) || "brave",
      apiKey: webSearchKey,
      baseUrl: textOf(record.webSearchBaseUrl),
    };
  }
  const imageGenKey = textOf(record.imageGenApiKey);
  if (imageGenKey !== "") {
    auxiliaryServices.imageGen = {
      baseUrl: textOf(record.imageGenBaseUrl),
      apiKey: imageGenKey,
      model: textOf(record.imageGenModel) || "dall-e-3",
    };
  }

  record.providers = providers;
  record.activeModel = activeModel;
  record.recentModels = [];
  record.favoriteModels = [];
  record.auxiliaryServices = auxiliaryServices;
  for (const key of [
    "provider",
    "apiFormat",
    "model",
    "customModel",
    "apiKeys",
    "baseUrl",
    "customServices",
    "activeCustomServiceId",
    "imageGenApiKey",
    "imageGenBaseUrl",
    "imageGenModel",
    "useBuiltinWebSearch",
    "webSearchProvider",
    "webSearchApiKey",
    "webSearchBaseUrl",
  ]) {
    delete record[key];
  }
}

function moveMcpServers(servers: unknown[]): void {
  try {
    const raw = localStorage.getItem(MCP_STORE_KEY);
    const entry: Loose = raw === null ? { state: { servers: {} } } : (JSON.parse(raw) as Loose);
    if (!isLoose(entry.state)) entry.state = { servers: {} };
    const state = entry.state as Loose;
    if (!isLoose(state.servers)) state.servers = {};
    const known = state.servers as Loose;
    for (const server of servers) {
      if (!isLoose(server)) continue;
      const name = textOf(server.name);
      if (name === "" || Object.hasOwn(known, name)) continue;
      known[name] = {
        config: { ...server, enabled: server.enabled === undefined ? true : server.enabled },
        status: "disconnected",
        tools: [],
      };
    }
    localStorage.setItem(MCP_STORE_KEY, JSON.stringify(entry));
  } catch {
    // The servers stay where they were lost before this version too: the
    // move is best effort and must not stop the settings from loading.
  }
}

function versionZero(record: Loose): void {
  if (Array.isArray(record.mcpServers) && record.mcpServers.length > 0) moveMcpServers(record.mcpServers);
  delete record.mcpServers;
  if (record.provider === "zhipu" && record.baseUrl === ZHIPU_LEGACY_BASE_URL) {
    record.baseUrl = `${ZHIPU_LEGACY_BASE_URL}/v4`;
  }
  // The provider list has been rebuilt from the flat fields by now (its step
  // runs before this one), carrying the old address along: repair it there.
  for (const p of providerEntries(record)) {
    if (p.id === "zhipu" && p.baseUrl === ZHIPU_LEGACY_BASE_URL) p.baseUrl = `${ZHIPU_LEGACY_BASE_URL}/v4`;
  }
  setIfAbsent(record, "disabledSkills", []);
  setIfAbsent(record, "disabledAgents", []);
  setIfAbsent(record, "sandboxEnabled", true);
  setIfAbsent(record, "closeAction", "ask");
  setIfAbsent(record, "lastUpdateCheck", 0);
}

const below = (n: number) => (version: number) => version < n;

export const MIGRATION_STEPS: readonly MigrationStep[] = [
  { name: "V33 tarvolen image models", applies: below(33), onFailure: "keep", run: ensureTarvolenImageModel },
  { name: "V32 tarvolen runtime config", applies: below(32), onFailure: "keep", run: ensureTarvolenProvider },
  { name: "V31 tarvolen provider", applies: below(31), onFailure: "keep", run: fixTarvolenActiveModel },
  {
    name: "V30 permissionMode 3-tier",
    applies: below(30),
    onFailure: "keep",
    run: (r) => {
      if (r.permissionMode !== "autonomous" && r.permissionMode !== "smart") r.permissionMode = "standard";
    },
  },
  {
    name: "V29 lmstudio localhost fix",
    applies: below(29),
    onFailure: "keep",
    run: (r) => fixLocalhost(r, "lmstudio", "http://localhost:1234/v1", "http://127.0.0.1:1234/v1"),
  },
  {
    name: "V28 ollama localhost fix",
    applies: below(28),
    onFailure: "keep",
    run: (r) => fixLocalhost(r, "ollama", "http://localhost:11434", "http://127.0.0.1:11434"),
  },
  { name: "V27 lmstudio builtin provider", applies: below(27), onFailure: "keep", run: addLmStudio },
  {
    name: "V26",
    applies: below(26),
    onFailure: "restore",
    run: (r) => {
      if (typeof r.hasRunSensitiveAudit_v015 !== "boolean") r.hasRunSensitiveAudit_v015 = false;
    },
  },
  { name: "V25 backfill provider.userAdded", applies: below(25), onFailure: "restore", run: backfillUserAdded },
  {
    name: "V24 drop user-configurable inference params",
    applies: below(24),
    onFailure: "restore",
    run: (r) => {
      delete r.temperature;
      delete r.enableThinking;
      delete r.thinkingBudget;
    },
  },
  { name: "V23 backfill model capabilities", applies: below(23), onFailure: "restore", run: backfillModelCapabilities },
  { name: "V22 strip volcengine webSearch", applies: below(22), onFailure: "restore", run: stripVolcengineWebSearch },
  { name: "V21 baseUrl/apiKey trim", applies: below(21), onFailure: "restore", run: trimAddressesAndKeys },
  {
    name: "V20 draftsOnboardingShown",
    applies: below(20),
    onFailure: "restore",
    run: (r) => {
      if (absent(r, "soul")) r.soul = { proactivity: "companion" };
      if (isLoose(r.soul)) setIfAbsent(r.soul, "draftsOnboardingShown", false);
    },
  },
  {
    name: "V19 soul default",
    applies: below(19),
    onFailure: "restore",
    run: (r) => setIfAbsent(r, "soul", { proactivity: "companion", draftsOnboardingShown: false }),
  },
  {
    name: "V18 safety defaults",
    applies: below(18),
    onFailure: "restore",
    run: (r) => setIfAbsent(r, "safety", { enableContentGuard: true, bypass: [] }),
  },
  { name: "V17 secret store marker", applies: below(17), onFailure: "restore", run: () => {} },
  { name: "V16 agentMaxTurns", applies: below(16), onFailure: "restore", run: () => {} },
  { name: "V15 soulInitialized", applies: below(15), onFailure: "restore", run: (r) => setIfAbsent(r, "soulInitialized", false) },
  { name: "V14 provider V2", applies: below(14), onFailure: "restore", run: rebuildProviders },
  {
    name: "V13 ollama model",
    applies: below(13),
    onFailure: "restore",
    run: (r) => {
      if (r.provider === "ollama" && r.model !== "__custom__") r.model = "__custom__";
    },
  },
  { name: "V12 permissionMode default", applies: below(12), onFailure: "restore", run: (r) => setIfAbsent(r, "permissionMode", "default") },
  {
    name: "V11 maxOutputTokens bump",
    applies: below(11),
    onFailure: "restore",
    run: (r) => {
      if (r.maxOutputTokens === 8192) r.maxOutputTokens = 32768;
    },
  },
  {
    name: "V10 apiKeys map",
    applies: below(10),
    onFailure: "restore",
    run: (r) => {
      const key = textOf(r.apiKey);
      r.apiKeys = key !== "" ? { [textOf(r.provider) || "qiniu"]: key } : {};
      delete r.apiKey;
    },
  },
  {
    name: "V9 customServices",
    applies: below(9),
    onFailure: "restore",
    run: (r) => {
      setIfAbsent(r, "customServices", []);
      setIfAbsent(r, "activeCustomServiceId", null);
    },
  },
  { name: "V8 skillRegistry", applies: below(8), onFailure: "restore", run: (r) => setIfAbsent(r, "skillRegistry", "") },
  {
    name: "V7 disabledSkills defaults",
    applies: below(7),
    onFailure: "restore",
    run: (r) => {
      r.disabledSkills = [...DEFAULT_DISABLED_SKILLS];
    },
  },
  { name: "V6 allowSkillCommands", applies: below(6), onFailure: "restore", run: (r) => setIfAbsent(r, "allowSkillCommands", true) },
  { name: "V5 computerUseEnabled", applies: below(5), onFailure: "restore", run: (r) => setIfAbsent(r, "computerUseEnabled", false) },
  { name: "V4 behaviorSensorEnabled", applies: below(4), onFailure: "restore", run: (r) => setIfAbsent(r, "behaviorSensorEnabled", false) },
  {
    name: "V3 network isolation",
    applies: below(3),
    onFailure: "restore",
    run: (r) => {
      setIfAbsent(r, "networkIsolationEnabled", false);
      setIfAbsent(r, "networkWhitelist", []);
      setIfAbsent(r, "allowPrivateNetworks", true);
    },
  },
  {
    name: "V2 user profile",
    applies: below(2),
    onFailure: "restore",
    run: (r) => {
      setIfAbsent(r, "userNickname", "");
      setIfAbsent(r, "userAvatar", "");
      setIfAbsent(r, "guideShown", false);
    },
  },
  { name: "V0 mcp migration + zhipu fix", applies: (v) => v === 0, onFailure: "restore", run: versionZero },
  { name: "V31 tarvolen provider post-migration", applies: below(31), onFailure: "restore", run: fixTarvolenActiveModel },
  { name: "V33 tarvolen image model post-migration", applies: below(33), onFailure: "restore", run: ensureTarvolenImageModel },
];

/** Runs the steps that apply to `version`, in order, on `persisted`; answers the resulting record. */
export function runMigrationSteps(persisted: unknown, version: number, steps: readonly MigrationStep[]): Loose {
  let record: Loose = isLoose(persisted) ? persisted : {};
  for (const step of steps) {
    if (!step.applies(version)) continue;
    const before = step.onFailure === "restore" ? structuredClone(record) : undefined;
    try {
      step.run(record);
    } catch (error) {
      if (before !== undefined) {
        record = before;
        console.error(`[settingsStore] migration step "${step.name}" failed; preserving pre-step state:`, error);
      } else {
        console.error(`[settingsStore] migration step "${step.name}" failed:`, error);
      }
    }
  }
  return record;
}

/** Lifts a stored settings state of `version` to the current shape. */
export function migrateSettings(persisted: unknown, version: number): Loose {
  return runMigrationSteps(persisted, version, MIGRATION_STEPS);
}
