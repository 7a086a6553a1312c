// The records of triggers: where events come from, which of them run the
// agent, what the agent is told and may do, where the result goes, and the
// runs.

import type { IMReplyContext } from "../../channels";

export type FileEventKind = "create" | "modify" | "delete";
export type ListenScope = "all" | "mention_only" | "direct_only";

export type TriggerSource =
  | { type: "http" }
  | { type: "file"; path: string; events: FileEventKind[]; pattern?: string }
  | { type: "cron"; intervalSeconds: number }
  | { type: "im"; channelId: string; chatId?: string; listenScope: ListenScope; senderMatch?: string };

export type TriggerSourceType = TriggerSource["type"];

export type FilterType = "always" | "keyword" | "regex";

export interface TriggerFilter {
  type: FilterType;
  keywords?: string[];
  pattern?: string;
  /** A dot path into the event data ("data.content"). */
  field?: string;
}

export type CapabilityLevel = "read_tools" | "safe_tools" | "full" | "custom";

export interface CustomPermissions {
  allowedCommands?: string[];
  allowedPaths?: string[];
  allowedTools?: string[];
}

export interface TriggerAction {
  /** May hold $EVENT_DATA. */
  prompt: string;
  skillName?: string;
  workspacePath?: string;
  /** "read_tools" when absent. */
  capability?: CapabilityLevel;
  permissions?: CustomPermissions;
}

export interface TriggerDebounce {
  enabled: boolean;
  windowSeconds: number;
}

export interface QuietHours {
  enabled: boolean;
  /** "HH:MM". */
  start: string;
  end: string;
}

export type ExtractMode = "last_message" | "full" | "custom_template";

export interface TriggerOutputConfig {
  enabled: boolean;
  target: "webhook" | "im_channel";
  platform?: string;
  /** A credential: kept in the secret store, a marker in local storage. */
  webhookUrl?: string;
  /** Credentials too (tokens): the values are kept like the webhook address. */
  customHeaders?: Record<string, string>;
  outputChannelId?: string;
  outputChatIds?: string;
  outputUserIds?: string;
  outputChatId?: string;
  extractMode: ExtractMode;
  customTemplate?: string;
}

export type TriggerRunStatus = "running" | "completed" | "error" | "filtered" | "debounced";
export type OutputStatus = "pending" | "sent" | "failed";

export interface TriggerRun {
  id: string;
  triggerId: string;
  /** Empty for skipped runs. */
  conversationId: string;
  startedAt: number;
  completedAt?: number;
  status: TriggerRunStatus;
  eventSummary: string;
  error?: string;
  outputStatus?: OutputStatus;
  outputSentAt?: number;
  outputError?: string;
}

export interface NewTrigger {
  name: string;
  description?: string;
  source: TriggerSource;
  filter: TriggerFilter;
  action: TriggerAction;
  debounce: TriggerDebounce;
  /** Times of day when events are dropped. */
  quietHours?: QuietHours;
  output?: TriggerOutputConfig;
  /** Project of the run conversations. */
  projectId?: string;
}

export interface Trigger extends NewTrigger {
  id: string;
  status: "active" | "paused";
  createdAt: number;
  updatedAt: number;
  /** Newest first, at most 20. */
  runs: TriggerRun[];
  /** Runs and skipped runs ever recorded. */
  totalRuns: number;
  lastTriggeredAt?: number;
}

export type TriggerChanges = Partial<NewTrigger>;

/** What the engine handles: the event's data and, for IM sources, where to answer. */
export interface TriggerEvent {
  data: unknown;
  _replyContext?: IMReplyContext;
}

/** What the editor of a new trigger starts from when opened from a template. */
export interface TriggerTemplateDefaults {
  name: string;
  sourceType: TriggerSourceType;
  filterType: FilterType;
  prompt: string;
  keywords: string;
}
