// The one record of user settings of the interface, `AppSettings`, and the
// shapes it is made of. Every subsystem names the fields as they stand here.

import type { CapabilityTag } from "./capabilities";
import type { ApiFormat, ProviderCapabilities } from "./providers";

export type { ApiFormat, ProviderCapabilities } from "./providers";

/** One model of one provider; an empty `providerId` means no model is selected. */
export interface ModelRef {
  providerId: string;
  modelId: string;
}

export interface ProviderModel {
  id: string;
  label: string;
  /** "vision", "thinking", "long_context" for chat models; "image_gen" for image models. */
  capabilities: CapabilityTag[];
}

export interface ProviderSettings {
  id: string;
  source: "builtin" | "custom";
  name: string;
  enabled: boolean;
  apiFormat: ApiFormat;
  baseUrl: string;
  /** In memory only: the persisted record always carries the empty text here. */
  apiKey: string;
  models: ProviderModel[];
  capabilities?: ProviderCapabilities;
  status: string;
  statusMessage?: string;
  statusLatency?: number;
  lastChecked?: number;
  sortOrder: number;
  userAdded: boolean;
}

export type WebSearchProvider = "brave" | "bing" | "tavily" | "searxng";

export interface WebSearchServiceSettings {
  provider: WebSearchProvider;
  apiKey: string;
  baseUrl: string;
}

export interface ImageGenServiceSettings {
  baseUrl: string;
  apiKey: string;
  model: string;
}

export interface AuxiliaryServices {
  webSearch?: WebSearchServiceSettings;
  imageGen?: ImageGenServiceSettings;
}

export interface UpdateInfo {
  version: string;
  releaseNotes: string;
  releaseUrl: string;
  publishedAt: string;
}

export interface DownloadProgress {
  downloaded: number;
  total: number;
}

export type LanguageSetting = "system" | "zh-CN" | "en-US";
export type ViewMode = "chat" | "settings" | "automation" | "toolbox";
export type SystemTab =
  | "usage"
  | "account"
  | "ai-services"
  | "im-channels"
  | "web-search"
  | "personal-memory"
  | "soul"
  | "sandbox"
  | "general"
  | "diagnostic"
  | "feedback"
  | "about";
export type AutomationTab = "schedule" | "trigger";
export type ToolboxTab = "skills" | "agents" | "mcp";
export type PermissionMode = "standard" | "smart" | "autonomous";
export type CloseAction = "ask" | "quit" | "minimize";
export type Proactivity = "shy" | "companion" | "butler";

export interface SafetySettings {
  enableContentGuard: boolean;
  /** Content-guard pattern ids that are skipped. */
  bypass: string[];
}

export interface SoulSettings {
  proactivity: Proactivity;
  draftsOnboardingShown: boolean;
}

export interface AppSettings {
  // providers and models
  providers: ProviderSettings[];
  activeModel: ModelRef;
  recentModels: ModelRef[];
  favoriteModels: ModelRef[];
  tarvolenImageModels: ProviderModel[];
  selectedTarvolenImageModelId: string;
  auxiliaryServices: AuxiliaryServices;
  /** Turn limit of one agent run; absent means the engine's own limit. */
  agentMaxTurns?: number;
  maxOutputTokens: number;
  contextWindowSize: number;

  // appearance and navigation
  theme: string;
  language: LanguageSetting;
  showSettings: boolean;
  sidebarCollapsed: boolean;
  rightPanelCollapsed: boolean;
  viewMode: ViewMode;
  activeSystemTab: SystemTab;
  activeAutomationTab: AutomationTab;
  activeToolboxTab: ToolboxTab;
  toolboxSearchQuery: string;
  installingItem: string | null;

  // skills and agents
  disabledSkills: string[];
  disabledAgents: string[];
  allowSkillCommands: boolean;
  skillRegistry: string;

  // safety, isolation and machine control
  sandboxEnabled: boolean;
  networkIsolationEnabled: boolean;
  networkWhitelist: string[];
  allowPrivateNetworks: boolean;
  permissionMode: PermissionMode;
  safety: SafetySettings;
  computerUseEnabled: boolean;
  behaviorSensorEnabled: boolean;

  // personality, profile and life cycle
  soul: SoulSettings;
  soulInitialized: boolean;
  userNickname: string;
  userAvatar: string;
  guideShown: boolean;
  closeAction: CloseAction;
  updateInfo: UpdateInfo | null;
  updateChecking: boolean;
  lastUpdateCheck: number;
  updateDownloadProgress: DownloadProgress | null;
  updateInstalling: boolean;
  failedSecretKeys: string[];
  hasRunSensitiveAudit_v015: boolean;
  shouldRunMemoryAudit: boolean;
}

/** The fields written to local storage; every other field starts from its default at each launch. */
export const KEPT_FIELDS = [
  "providers",
  "activeModel",
  "recentModels",
  "favoriteModels",
  "tarvolenImageModels",
  "selectedTarvolenImageModelId",
  "auxiliaryServices",
  "agentMaxTurns",
  "maxOutputTokens",
  "contextWindowSize",
  "theme",
  "language",
  "sidebarCollapsed",
  "rightPanelCollapsed",
  "disabledSkills",
  "disabledAgents",
  "allowSkillCommands",
  "skillRegistry",
  "sandboxEnabled",
  "networkIsolationEnabled",
  "networkWhitelist",
  "allowPrivateNetworks",
  "permissionMode",
  "safety",
  "computerUseEnabled",
  "behaviorSensorEnabled",
  "soul",
  "soulInitialized",
  "userNickname",
  "userAvatar",
  "guideShown",
  "closeAction",
  "lastUpdateCheck",
  "hasRunSensitiveAudit_v015",
] as const satisfies readonly (keyof AppSettings)[];

export type KeptField = (typeof KEPT_FIELDS)[number];
export type PersistedSettings = Partial<Pick<AppSettings, KeptField>>;
