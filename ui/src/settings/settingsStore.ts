// `useSettingsStore`: the settings record of the interface, persisted in local
// storage as "tarvolen-settings". API keys live in the record in memory (the
// agent engine reads them there) and in the secret store; the persisted form
// carries every key as the empty text.

import { create } from "zustand";
import { createJSONStorage, persist } from "zustand/middleware";
import { immer } from "zustand/middleware/immer";
import { cloudAccessToken, cloudLogout } from "./account/authStore";
import { initLocaleSetting, setLocaleSetting } from "./i18n";
import { DEFAULT_DISABLED_SKILLS, SETTINGS_VERSION, migrateSettings } from "./migrations";
import {
  builtinProviders,
  ensureTarvolenProvider,
  isLoose,
  isTarvolenProvider,
  KEYLESS_PROVIDER_IDS,
  reconcileActiveProvider,
  type Loose,
} from "./providerList";
import { TARVOLEN_CHAT_MODEL_ID, TARVOLEN_IMAGE_MODEL_ID, TARVOLEN_PROVIDER_ID } from "./providers";
import {
  SECRET_KEYS,
  clearSecrets,
  heldPlaintextKey,
  holdPlaintextKey,
  releaseAllPlaintextKeys,
  releasePlaintextKey,
  removeSecret,
  startWriteThrough,
  writeOrRemoveSecret,
} from "./secretsClient";
import {
  KEPT_FIELDS,
  type AppSettings,
  type AuxiliaryServices,
  type AutomationTab,
  type CloseAction,
  type DownloadProgress,
  type ImageGenServiceSettings,
  type LanguageSetting,
  type ModelRef,
  type PermissionMode,
  type PersistedSettings,
  type Proactivity,
  type ProviderModel,
  type ProviderSettings,
  type SystemTab,
  type ToolboxTab,
  type UpdateInfo,
  type ViewMode,
  type WebSearchServiceSettings,
} from "./types";

export const SETTINGS_STORAGE_KEY = "tarvolen-settings";

/** What `addProvider` takes: the entry without what the store assigns. */
export type NewProvider = Omit<ProviderSettings, "id" | "status" | "sortOrder">;
export type ProviderChanges = Partial<Omit<ProviderSettings, "id">>;
export type WebSearchInput = Omit<WebSearchServiceSettings, "apiKey" | "baseUrl"> & { apiKey?: string; baseUrl?: string };
export type ImageGenInput = Omit<ImageGenServiceSettings, "apiKey" | "baseUrl"> & { apiKey?: string; baseUrl?: string };

export interface SettingsActions {
  addProvider(provider: NewProvider): string;
  updateProvider(id: string, changes: ProviderChanges): void;
  removeProvider(id: string): void;
  toggleProvider(id: string): void;
  reorderProviders(ids: string[]): void;
  setProviderStatus(id: string, status: string, message?: string, latency?: number): void;
  selectModel(providerId: string, modelId: string): void;
  toggleFavorite(providerId: string, modelId: string): void;
  addModelToProvider(id: string, model: ProviderModel): void;
  removeModelFromProvider(id: string, modelId: string): void;
  setProviderModels(id: string, models: ProviderModel[]): void;
  setTarvolenImageModels(models: ProviderModel[]): void;
  selectTarvolenImageModel(id: string): void;
  setAuxiliaryWebSearch(settings: WebSearchInput | null | undefined): void;
  setAuxiliaryImageGen(settings: ImageGenInput | null | undefined): void;
  setLanguage(language: LanguageSetting): void;
  openSystemSettings(tab?: SystemTab): void;
  openAutomation(tab?: AutomationTab): void;
  openToolbox(tab?: ToolboxTab): void;
  closeSystemSettings(): void;
  closeAutomation(): void;
  closeToolbox(): void;
  setActiveToolboxTab(tab: ToolboxTab): void;
  toggleSettings(): void;
  toggleSidebar(): void;
  toggleRightPanel(): void;
  toggleSkillEnabled(name: string): void;
  toggleAgentEnabled(name: string): void;
  autoDisableProjectSkills(names: string[]): void;
  setProactivity(proactivity: Proactivity): void;
  setDraftsOnboardingShown(shown: boolean): void;
  setContentGuardEnabled(enabled: boolean): void;
  clearAllStoredKeys(): Promise<void>;

  setRightPanelCollapsed(collapsed: boolean): void;
  setAgentMaxTurns(turns: number | undefined): void;
  setMaxOutputTokens(tokens: number): void;
  setContextWindowSize(tokens: number): void;
  setTheme(theme: string): void;
  setActiveSystemTab(tab: SystemTab): void;
  setActiveAutomationTab(tab: AutomationTab): void;
  setToolboxSearchQuery(query: string): void;
  setInstallingItem(item: string | null): void;
  setViewMode(mode: ViewMode): void;
  setSandboxEnabled(enabled: boolean): void;
  setNetworkIsolationEnabled(enabled: boolean): void;
  setNetworkWhitelist(hosts: string[]): void;
  setAllowPrivateNetworks(allow: boolean): void;
  setCloseAction(action: CloseAction): void;
  setUpdateInfo(info: UpdateInfo | null): void;
  setUpdateChecking(checking: boolean): void;
  setLastUpdateCheck(time: number): void;
  setUpdateDownloadProgress(progress: DownloadProgress | null): void;
  setUpdateInstalling(installing: boolean): void;
  setUserNickname(nickname: string): void;
  setUserAvatar(avatar: string): void;
  setGuideShown(shown: boolean): void;
  setBehaviorSensorEnabled(enabled: boolean): void;
  setComputerUseEnabled(enabled: boolean): void;
  setSoulInitialized(initialized: boolean): void;
  setHasRunSensitiveAudit_v015(ran: boolean): void;
  setShouldRunMemoryAudit(should: boolean): void;
  setPermissionMode(mode: PermissionMode): void;
}

export type SettingsState = AppSettings & SettingsActions;

/** A fresh record of defaults (first launch). */
export function createDefaultSettings(): AppSettings {
  return {
    providers: builtinProviders(),
    activeModel: { providerId: TARVOLEN_PROVIDER_ID, modelId: TARVOLEN_CHAT_MODEL_ID },
    recentModels: [],
    favoriteModels: [],
    tarvolenImageModels: [],
    selectedTarvolenImageModelId: TARVOLEN_IMAGE_MODEL_ID,
    auxiliaryServices: {},
    maxOutputTokens: 32768,
    contextWindowSize: 200000,
    theme: "dark",
    language: "system",
    showSettings: false,
    sidebarCollapsed: false,
    rightPanelCollapsed: false,
    viewMode: "chat",
    activeSystemTab: "usage",
    activeAutomationTab: "schedule",
    activeToolboxTab: "skills",
    toolboxSearchQuery: "",
    installingItem: null,
    disabledSkills: [...DEFAULT_DISABLED_SKILLS],
    disabledAgents: [],
    allowSkillCommands: true,
    skillRegistry: "",
    sandboxEnabled: true,
    networkIsolationEnabled: false,
    networkWhitelist: [],
    allowPrivateNetworks: true,
    permissionMode: "standard",
    safety: { enableContentGuard: true, bypass: [] },
    computerUseEnabled: false,
    behaviorSensorEnabled: false,
    soul: { proactivity: "companion", draftsOnboardingShown: false },
    soulInitialized: false,
    userNickname: "",
    userAvatar: "",
    guideShown: false,
    closeAction: "ask",
    updateInfo: null,
    updateChecking: false,
    lastUpdateCheck: 0,
    updateDownloadProgress: null,
    updateInstalling: false,
    failedSecretKeys: [],
    hasRunSensitiveAudit_v015: false,
    shouldRunMemoryAudit: false,
  };
}

/** Ids made by the interface: the time in base 36 and up to six random base-36 characters. */
function generateId(): string {
  return Date.now().toString(36) + Math.random().toString(36).slice(2, 8);
}

const sameRef = (a: ModelRef, providerId: string, modelId: string): boolean =>
  a.providerId === providerId && a.modelId === modelId;

const firstModelRef = (p: ProviderSettings | undefined): ModelRef =>
  p ? { providerId: p.id, modelId: p.models[0]?.id ?? "" } : { providerId: "", modelId: "" };

type JsonKind = "array" | "object" | "null" | "string" | "number" | "boolean" | "undefined";

const kindOf = (value: unknown): JsonKind =>
  Array.isArray(value) ? "array" : value === null ? "null" : (typeof value as JsonKind);

/** `agentMaxTurns` has no default; any other kept field takes a stored value of its default's kind. */
function acceptsStored(key: string, stored: unknown, fallback: unknown): boolean {
  if (stored === undefined) return false;
  if (key === "agentMaxTurns") return typeof stored === "number";
  return kindOf(stored) === kindOf(fallback);
}

/** Keys found in clear in a loaded record stay held until they are safely in the secret store. */
function holdPlaintextKeysOf(record: AppSettings): void {
  releaseAllPlaintextKeys();
  for (const p of record.providers) {
    if (isLoose(p) && typeof p.apiKey === "string" && p.apiKey.trim() !== "") {
      holdPlaintextKey(SECRET_KEYS.provider(String(p.id)), p.apiKey);
    }
  }
  const { webSearch, imageGen } = record.auxiliaryServices;
  if (typeof webSearch?.apiKey === "string" && webSearch.apiKey.trim() !== "") holdPlaintextKey(SECRET_KEYS.auxWebSearch, webSearch.apiKey);
  if (typeof imageGen?.apiKey === "string" && imageGen.apiKey.trim() !== "") holdPlaintextKey(SECRET_KEYS.auxImageGen, imageGen.apiKey);
}

/**
 * The load: the (migrated) stored state over fresh defaults, one level deep;
 * then the language, the gateway entry, the active provider, and the
 * navigation and update state that start afresh at every launch.
 */
function loadSettings(persisted: unknown, current: SettingsState): SettingsState {
  const record = createDefaultSettings();
  const target = record as unknown as Loose;
  if (isLoose(persisted)) {
    for (const key of KEPT_FIELDS) {
      if (acceptsStored(key, persisted[key], target[key])) target[key] = persisted[key];
    }
  }
  holdPlaintextKeysOf(record);
  initLocaleSetting(record.language);
  ensureTarvolenProvider(target);
  reconcileActiveProvider(record);
  record.showSettings = false;
  record.activeSystemTab = "usage";
  record.activeAutomationTab = "schedule";
  record.activeToolboxTab = "skills";
  record.toolboxSearchQuery = "";
  record.installingItem = null;
  record.viewMode = "chat";
  record.updateDownloadProgress = null;
  record.updateInstalling = false;
  return { ...current, ...record, agentMaxTurns: record.agentMaxTurns };
}

/** The persisted form: the kept fields, with every key emptied (except one still held from an older version). */
export function persistedSettings(state: AppSettings): PersistedSettings {
  const out: Loose = {};
  for (const key of KEPT_FIELDS) {
    if (state[key] !== undefined) out[key] = state[key];
  }
  out.providers = state.providers.map((p) => ({ ...p, apiKey: heldPlaintextKey(SECRET_KEYS.provider(p.id)) ?? "" }));
  const aux: AuxiliaryServices = { ...state.auxiliaryServices };
  if (aux.webSearch) aux.webSearch = { ...aux.webSearch, apiKey: heldPlaintextKey(SECRET_KEYS.auxWebSearch) ?? "" };
  if (aux.imageGen) aux.imageGen = { ...aux.imageGen, apiKey: heldPlaintextKey(SECRET_KEYS.auxImageGen) ?? "" };
  out.auxiliaryServices = aux;
  return out as PersistedSettings;
}

/**
 * Asked before the shown view or the toolbox tab changes, by an editor holding unsaved work.
 * It answers true to let the change happen, or false after taking it over: it asks the user
 * and calls `proceed` once they agree.
 */
export type ViewLeaveGuard = (proceed: () => void) => boolean;

let viewLeaveGuard: ViewLeaveGuard | null = null;

/** Installs the guard; the answer removes it again (if it is still the one installed). */
export function setViewLeaveGuard(guard: ViewLeaveGuard): () => void {
  viewLeaveGuard = guard;
  return () => {
    if (viewLeaveGuard === guard) viewLeaveGuard = null;
  };
}

export const useSettingsStore = create<SettingsState>()(
  persist(
    immer((set, get) => {
      const updateProviderEntry = (id: string, change: (p: ProviderSettings) => void) =>
        set((s) => {
          const p = s.providers.find((entry) => entry.id === id);
          if (p) change(p);
        });
      const setField =
        <K extends keyof AppSettings>(key: K) =>
        (value: AppSettings[K]) =>
          set((s) => {
            (s as AppSettings)[key] = value;
          });

      // A change that leaves the shown view or toolbox tab goes through the guard first.
      const leaving =
        (target: { viewMode?: ViewMode; toolboxTab?: ToolboxTab }, change: () => void) =>
        (): void => {
          const now = get();
          const leaves =
            (target.viewMode !== undefined && target.viewMode !== now.viewMode) ||
            (target.toolboxTab !== undefined && now.viewMode === "toolbox" && target.toolboxTab !== now.activeToolboxTab);
          const guard = viewLeaveGuard;
          if (leaves && guard) {
            const proceed = () => {
              if (viewLeaveGuard === guard) viewLeaveGuard = null;
              change();
            };
            if (!guard(proceed)) return;
          }
          change();
        };

      return {
        ...createDefaultSettings(),

        addProvider(provider) {
          const id = generateId();
          const entry: ProviderSettings = {
            ...provider,
            baseUrl: provider.baseUrl.trim(),
            apiKey: provider.apiKey.trim(),
            id,
            status: "unchecked",
            sortOrder: get().providers.length,
          };
          set((s) => {
            const noneEnabled = !s.providers.some((p) => p.enabled);
            s.providers.push(entry);
            if (noneEnabled && entry.enabled && entry.models.length > 0) s.activeModel = firstModelRef(entry);
          });
          startWriteThrough(`addProvider(${id})`, () => writeOrRemoveSecret(SECRET_KEYS.provider(id), entry.apiKey));
          return id;
        },

        updateProvider(id, changes) {
          const defined = Object.fromEntries(Object.entries(changes).filter(([, v]) => v !== undefined)) as ProviderChanges;
          if (typeof defined.baseUrl === "string") defined.baseUrl = defined.baseUrl.trim();
          if (typeof defined.apiKey === "string") defined.apiKey = defined.apiKey.trim();
          if (!get().providers.some((p) => p.id === id)) return;
          updateProviderEntry(id, (p) => Object.assign(p, defined));
          if (defined.apiKey !== undefined) {
            const name = SECRET_KEYS.provider(id);
            releasePlaintextKey(name);
            const key = defined.apiKey;
            startWriteThrough(`updateProvider(${id})`, () => writeOrRemoveSecret(name, key));
          }
        },

        removeProvider(id) {
          set((s) => {
            const index = s.providers.findIndex((p) => p.id === id);
            if (index < 0) return;
            s.providers.splice(index, 1);
            if (s.activeModel.providerId === id) s.activeModel = firstModelRef(s.providers.find((p) => p.enabled));
          });
          const name = SECRET_KEYS.provider(id);
          releasePlaintextKey(name);
          startWriteThrough(`removeProvider(${id})`, () => removeSecret(name));
        },

        toggleProvider: (id) => updateProviderEntry(id, (p) => void (p.enabled = !p.enabled)),

        reorderProviders: (ids) =>
          set((s) => {
            for (const p of s.providers) p.sortOrder = ids.indexOf(p.id);
          }),

        setProviderStatus: (id, status, message, latency) =>
          updateProviderEntry(id, (p) => {
            p.status = status;
            p.statusMessage = message;
            p.statusLatency = latency;
            p.lastChecked = Date.now();
          }),

        selectModel: (providerId, modelId) =>
          set((s) => {
            s.activeModel = { providerId, modelId };
            s.recentModels = [{ providerId, modelId }, ...s.recentModels.filter((r) => !sameRef(r, providerId, modelId))].slice(0, 5);
          }),

        toggleFavorite: (providerId, modelId) =>
          set((s) => {
            const index = s.favoriteModels.findIndex((f) => sameRef(f, providerId, modelId));
            if (index >= 0) s.favoriteModels.splice(index, 1);
            else s.favoriteModels.push({ providerId, modelId });
          }),

        addModelToProvider: (id, model) => updateProviderEntry(id, (p) => void p.models.push(model)),
        removeModelFromProvider: (id, modelId) => updateProviderEntry(id, (p) => void (p.models = p.models.filter((m) => m.id !== modelId))),
        setProviderModels: (id, models) => updateProviderEntry(id, (p) => void (p.models = models)),

        setTarvolenImageModels: (models) =>
          set((s) => {
            s.tarvolenImageModels = models;
            if (!models.some((m) => m.id === s.selectedTarvolenImageModelId)) {
              s.selectedTarvolenImageModelId = models[0]?.id ?? TARVOLEN_IMAGE_MODEL_ID;
            }
          }),
        selectTarvolenImageModel: setField("selectedTarvolenImageModelId"),

        setAuxiliaryWebSearch(settings) {
          const next = settings ? { ...settings, apiKey: (settings.apiKey ?? "").trim(), baseUrl: (settings.baseUrl ?? "").trim() } : undefined;
          set((s) => {
            if (next) s.auxiliaryServices.webSearch = next;
            else delete s.auxiliaryServices.webSearch;
          });
          releasePlaintextKey(SECRET_KEYS.auxWebSearch);
          startWriteThrough("setAuxiliaryWebSearch", () => writeOrRemoveSecret(SECRET_KEYS.auxWebSearch, next?.apiKey ?? ""));
        },

        setAuxiliaryImageGen(settings) {
          const next = settings ? { ...settings, apiKey: (settings.apiKey ?? "").trim(), baseUrl: (settings.baseUrl ?? "").trim() } : undefined;
          set((s) => {
            if (next) s.auxiliaryServices.imageGen = next;
            else delete s.auxiliaryServices.imageGen;
          });
          releasePlaintextKey(SECRET_KEYS.auxImageGen);
          startWriteThrough("setAuxiliaryImageGen", () => writeOrRemoveSecret(SECRET_KEYS.auxImageGen, next?.apiKey ?? ""));
        },

        setLanguage(language) {
          set((s) => {
            s.language = language;
          });
          setLocaleSetting(language);
        },

        openSystemSettings: (tab) =>
          leaving({ viewMode: "settings" }, () =>
            set((s) => {
              s.viewMode = "settings";
              if (tab !== undefined) s.activeSystemTab = tab;
            }),
          )(),
        openAutomation: (tab) =>
          leaving({ viewMode: "automation" }, () =>
            set((s) => {
              s.viewMode = "automation";
              s.activeAutomationTab = tab ?? "schedule";
            }),
          )(),
        openToolbox: (tab) =>
          leaving({ viewMode: "toolbox", toolboxTab: tab ?? "skills" }, () =>
            set((s) => {
              s.viewMode = "toolbox";
              s.activeToolboxTab = tab ?? "skills";
              s.toolboxSearchQuery = "";
            }),
          )(),
        closeSystemSettings: leaving({ viewMode: "chat" }, () => set((s) => void (s.viewMode = "chat"))),
        closeAutomation: leaving({ viewMode: "chat" }, () => set((s) => void (s.viewMode = "chat"))),
        closeToolbox: leaving({ viewMode: "chat" }, () =>
          set((s) => {
            s.viewMode = "chat";
            s.installingItem = null;
            s.toolboxSearchQuery = "";
          }),
        ),
        setActiveToolboxTab: (tab) =>
          leaving({ toolboxTab: tab }, () =>
            set((s) => {
              s.activeToolboxTab = tab;
              s.toolboxSearchQuery = "";
            }),
          )(),

        toggleSettings: () => set((s) => void (s.showSettings = !s.showSettings)),
        toggleSidebar: () => set((s) => void (s.sidebarCollapsed = !s.sidebarCollapsed)),
        toggleRightPanel: () => set((s) => void (s.rightPanelCollapsed = !s.rightPanelCollapsed)),

        toggleSkillEnabled: (name) =>
          set((s) => {
            const index = s.disabledSkills.indexOf(name);
            if (index >= 0) s.disabledSkills.splice(index, 1);
            else s.disabledSkills.push(name);
          }),
        toggleAgentEnabled: (name) =>
          set((s) => {
            const index = s.disabledAgents.indexOf(name);
            if (index >= 0) s.disabledAgents.splice(index, 1);
            else s.disabledAgents.push(name);
          }),
        autoDisableProjectSkills(names) {
          const disabled = new Set(get().disabledSkills);
          const added = [...new Set(names)].filter((n) => !disabled.has(n));
          if (added.length === 0) return;
          set((s) => void s.disabledSkills.push(...added));
        },

        setProactivity: (proactivity) => set((s) => void (s.soul = { ...s.soul, proactivity })),
        setDraftsOnboardingShown: (shown) => set((s) => void (s.soul = { ...s.soul, draftsOnboardingShown: shown })),
        setContentGuardEnabled: (enabled) => set((s) => void (s.safety = { ...s.safety, enableContentGuard: enabled })),

        async clearAllStoredKeys() {
          const known = [
            ...get().providers.map((p) => SECRET_KEYS.provider(p.id)),
            SECRET_KEYS.auxWebSearch,
            SECRET_KEYS.auxImageGen,
            SECRET_KEYS.tarvolenAccessToken,
          ];
          try {
            await clearSecrets(known);
          } catch (error) {
            console.warn("[secrets] clearAll backend failed:", error);
          }
          releaseAllPlaintextKeys();
          set((s) => {
            for (const p of s.providers) p.apiKey = "";
            const { webSearch, imageGen } = s.auxiliaryServices;
            const aux: AuxiliaryServices = {};
            if (webSearch) aux.webSearch = { ...webSearch, apiKey: "" };
            if (imageGen) aux.imageGen = { ...imageGen, apiKey: "" };
            s.auxiliaryServices = aux;
            s.failedSecretKeys = [];
          });
          let logout: Promise<void>;
          try {
            logout = cloudLogout();
          } catch (error) {
            logout = Promise.reject(error);
          }
          logout.catch((error: unknown) => console.warn("[secrets] tarvolen logout during clearAll failed:", error));
        },

        setRightPanelCollapsed: setField("rightPanelCollapsed"),
        setAgentMaxTurns: setField("agentMaxTurns"),
        setMaxOutputTokens: setField("maxOutputTokens"),
        setContextWindowSize: setField("contextWindowSize"),
        setTheme: setField("theme"),
        setActiveSystemTab: setField("activeSystemTab"),
        setActiveAutomationTab: setField("activeAutomationTab"),
        setToolboxSearchQuery: setField("toolboxSearchQuery"),
        setInstallingItem: setField("installingItem"),
        setViewMode: (mode) => leaving({ viewMode: mode }, () => set((s) => void (s.viewMode = mode)))(),
        setSandboxEnabled: setField("sandboxEnabled"),
        setNetworkIsolationEnabled: setField("networkIsolationEnabled"),
        setNetworkWhitelist: setField("networkWhitelist"),
        setAllowPrivateNetworks: setField("allowPrivateNetworks"),
        setCloseAction: setField("closeAction"),
        setUpdateInfo: setField("updateInfo"),
        setUpdateChecking: setField("updateChecking"),
        setLastUpdateCheck: setField("lastUpdateCheck"),
        setUpdateDownloadProgress: setField("updateDownloadProgress"),
        setUpdateInstalling: setField("updateInstalling"),
        setUserNickname: setField("userNickname"),
        setUserAvatar: setField("userAvatar"),
        setGuideShown: setField("guideShown"),
        setBehaviorSensorEnabled: setField("behaviorSensorEnabled"),
        setComputerUseEnabled: setField("computerUseEnabled"),
        setSoulInitialized: setField("soulInitialized"),
        setHasRunSensitiveAudit_v015: setField("hasRunSensitiveAudit_v015"),
        setShouldRunMemoryAudit: setField("shouldRunMemoryAudit"),
        setPermissionMode: setField("permissionMode"),
      };
    }),
    {
      name: SETTINGS_STORAGE_KEY,
      version: SETTINGS_VERSION,
      storage: createJSONStorage(() => localStorage),
      partialize: (state) => persistedSettings(state) as SettingsState,
      migrate: (persisted, version) => migrateSettings(persisted, version) as unknown as SettingsState,
      merge: (persisted, current) => loadSettings(persisted, current),
    },
  ),
);

// Functions over a settings record.

export function getActiveProvider(settings: AppSettings): ProviderSettings | undefined {
  return settings.providers.find((p) => p.id === settings.activeModel.providerId);
}

export function getActiveApiKey(settings: AppSettings): string {
  return getActiveProvider(settings)?.apiKey ?? "";
}

/** The gateway's credential is the cloud account's access token; any other provider's is its API key. */
export function getActiveProviderCredential(settings: AppSettings): string {
  if (isTarvolenProvider(settings.activeModel.providerId)) return cloudAccessToken();
  return getActiveApiKey(settings);
}

export function providerRequiresApiKey(settings: AppSettings): boolean {
  return !KEYLESS_PROVIDER_IDS.includes(settings.activeModel.providerId);
}

export function providerRequiresLogin(settings: AppSettings): boolean {
  return isTarvolenProvider(settings.activeModel.providerId);
}

export function getEffectiveModel(settings: AppSettings): string {
  return settings.activeModel.modelId;
}

/** The model a sub-agent runs on: its own when an enabled provider offers it, else the active model. */
export function resolveAgentModel(name: string | null | undefined, settings: AppSettings): string {
  if (!name || name === "inherit") return settings.activeModel.modelId;
  const offered = settings.providers.some((p) => p.enabled && p.models.some((m) => m.id === name));
  return offered ? name : settings.activeModel.modelId;
}

export {
  ensureTarvolenImageModel,
  ensureTarvolenProvider,
  fixTarvolenActiveModel,
  isProviderUsable,
  isTarvolenProvider,
  reconcileActiveProvider,
} from "./providerList";
