// The trigger editor's fields and the trigger they make when saved, and the
// small texts of the triggers page (relative times, rule summaries, run
// figures, the endpoint and its curl line, a test event).

import type {
  ExtractMode,
  FileEventKind,
  FilterType,
  ListenScope,
  NewTrigger,
  Trigger,
  TriggerFilter,
  TriggerOutputConfig,
  TriggerRun,
  TriggerSource,
  TriggerSourceType,
  TriggerTemplateDefaults,
} from "../../automation";
import { formatMessage, type Messages } from "../../settings";

/** A plug-in platform's value: highlighted only when a loaded plug-in offers it. */
export const DEFAULT_OUTPUT_PLATFORM = "dchat";

export interface TriggerForm {
  name: string;
  description: string;
  sourceType: TriggerSourceType;
  filePath: string;
  fileEvents: FileEventKind[];
  filePattern: string;
  cronInterval: string;
  imChannelId: string;
  listenScope: ListenScope;
  imChatId: string;
  senderMatch: string;
  prompt: string;
  filterType: FilterType;
  keywords: string;
  pattern: string;
  field: string;
  debounceEnabled: boolean;
  debounceSeconds: string;
  quietEnabled: boolean;
  quietStart: string;
  quietEnd: string;
  outputEnabled: boolean;
  outputTarget: TriggerOutputConfig["target"];
  outputPlatform: string;
  webhookUrl: string;
  customHeaders: string;
  outputChannelId: string;
  outputChatIds: string;
  outputUserIds: string;
  extractMode: ExtractMode;
  customTemplate: string;
  skillName: string;
  projectId: string;
  workspacePath: string;
}

export function emptyTriggerForm(template?: TriggerTemplateDefaults | null): TriggerForm {
  return {
    name: template?.name ?? "",
    description: "",
    sourceType: template?.sourceType ?? "http",
    filePath: "",
    fileEvents: ["create", "modify"],
    filePattern: "",
    cronInterval: "60",
    imChannelId: "",
    listenScope: "mention_only",
    imChatId: "",
    senderMatch: "",
    prompt: template?.prompt ?? "",
    filterType: template?.filterType ?? "always",
    keywords: template?.keywords ?? "",
    pattern: "",
    field: "",
    debounceEnabled: true,
    debounceSeconds: "300",
    quietEnabled: false,
    quietStart: "22:00",
    quietEnd: "08:00",
    outputEnabled: false,
    outputTarget: "webhook",
    outputPlatform: DEFAULT_OUTPUT_PLATFORM,
    webhookUrl: "",
    customHeaders: "",
    outputChannelId: "",
    outputChatIds: "",
    outputUserIds: "",
    extractMode: "last_message",
    customTemplate: "",
    skillName: "",
    projectId: "",
    workspacePath: "",
  };
}

export function formFromTrigger(trigger: Trigger): TriggerForm {
  const form = emptyTriggerForm();
  const { source, filter, action, output, quietHours } = trigger;
  Object.assign(form, {
    name: trigger.name,
    description: trigger.description ?? "",
    sourceType: source.type,
    prompt: action.prompt,
    filterType: filter.type,
    keywords: (filter.keywords ?? []).join(", "),
    pattern: filter.pattern ?? "",
    field: filter.field ?? "",
    debounceEnabled: trigger.debounce.enabled,
    debounceSeconds: String(trigger.debounce.windowSeconds),
    skillName: action.skillName ?? "",
    projectId: trigger.projectId ?? "",
    workspacePath: action.workspacePath ?? "",
  });
  if (source.type === "file") Object.assign(form, { filePath: source.path, fileEvents: [...source.events], filePattern: source.pattern ?? "" });
  if (source.type === "cron") form.cronInterval = String(source.intervalSeconds);
  if (source.type === "im") {
    Object.assign(form, { imChannelId: source.channelId, listenScope: source.listenScope, imChatId: source.chatId ?? "", senderMatch: source.senderMatch ?? "" });
  }
  if (quietHours) Object.assign(form, { quietEnabled: quietHours.enabled, quietStart: quietHours.start, quietEnd: quietHours.end });
  if (output) {
    Object.assign(form, {
      outputEnabled: output.enabled,
      outputTarget: output.target,
      outputPlatform: output.platform ?? DEFAULT_OUTPUT_PLATFORM,
      webhookUrl: output.webhookUrl ?? "",
      customHeaders: Object.entries(output.customHeaders ?? {})
        .map(([name, value]) => `${name}: ${value}`)
        .join("\n"),
      outputChannelId: output.outputChannelId ?? "",
      outputChatIds: output.outputChatIds ?? "",
      outputUserIds: output.outputUserIds ?? "",
      extractMode: output.extractMode,
      customTemplate: output.customTemplate ?? "",
    });
  }
  return form;
}

/** Keywords split at ASCII and full-width commas, trimmed, empty ones dropped. */
export function parseKeywords(text: string): string[] {
  return text
    .split(/[,，]/)
    .map((keyword) => keyword.trim())
    .filter((keyword) => keyword !== "");
}

/** One header per line as "Name: value"; a line without a colon after its first character is ignored. */
export function parseHeaders(text: string): Record<string, string> {
  const headers: Record<string, string> = {};
  for (const line of text.split("\n")) {
    const colon = line.indexOf(":");
    if (colon < 1) continue;
    const name = line.slice(0, colon).trim();
    if (name) headers[name] = line.slice(colon + 1).trim();
  }
  return headers;
}

/** Another trigger already has this name (trimmed); a trigger's own name is no clash. */
export function nameTaken(name: string, triggers: Record<string, Trigger>, editingId: string | null): boolean {
  const wanted = name.trim();
  return wanted !== "" && Object.values(triggers).some((t) => t.id !== editingId && t.name.trim() === wanted);
}

export function canSaveTrigger(form: TriggerForm, triggers: Record<string, Trigger>, editingId: string | null): boolean {
  if (form.name.trim() === "" || form.prompt.trim() === "") return false;
  if (nameTaken(form.name, triggers, editingId)) return false;
  if (form.sourceType === "file" && form.filePath.trim() === "") return false;
  if (form.sourceType === "im" && !form.imChannelId) return false;
  return true;
}

/** A whole number typed into a field; an empty or unreadable entry gives `fallback`. */
const entry = (text: string, fallback: number) => {
  const n = Number.parseInt(text, 10);
  return Number.isFinite(n) ? n : fallback;
};

/** The trigger the form describes. */
export function triggerFromForm(form: TriggerForm, projectPath: (id: string) => string | undefined): NewTrigger {
  const filter: TriggerFilter = { type: form.filterType };
  if (form.filterType === "keyword") filter.keywords = parseKeywords(form.keywords);
  if (form.filterType === "regex") filter.pattern = form.pattern;
  if (form.field.trim()) filter.field = form.field.trim();

  let source: TriggerSource;
  switch (form.sourceType) {
    case "file":
      source = { type: "file", path: form.filePath.trim(), events: [...form.fileEvents] };
      if (form.filePattern.trim()) source.pattern = form.filePattern.trim();
      break;
    case "cron": {
      const typed = entry(form.cronInterval, 0);
      source = { type: "cron", intervalSeconds: Math.max(10, typed === 0 ? 60 : typed) };
      break;
    }
    case "im":
      source = { type: "im", channelId: form.imChannelId, listenScope: form.listenScope };
      if (form.imChatId.trim()) source.chatId = form.imChatId.trim();
      if (form.senderMatch.trim()) source.senderMatch = form.senderMatch.trim();
      break;
    default:
      source = { type: "http" };
  }

  const workspace = form.projectId ? (projectPath(form.projectId) ?? form.workspacePath) : form.workspacePath;
  const trigger: NewTrigger = {
    name: form.name.trim(),
    source,
    filter,
    action: {
      prompt: form.prompt.trim(),
      ...(form.skillName && { skillName: form.skillName }),
      ...(workspace.trim() && { workspacePath: workspace.trim() }),
    },
    debounce: { enabled: form.debounceEnabled, windowSeconds: Math.max(0, entry(form.debounceSeconds, 0)) },
  };
  if (form.description.trim()) trigger.description = form.description.trim();
  if (form.quietEnabled) trigger.quietHours = { enabled: true, start: form.quietStart, end: form.quietEnd };
  if (form.projectId) trigger.projectId = form.projectId;
  if (form.outputEnabled) {
    const output: TriggerOutputConfig = { enabled: true, target: form.outputTarget, extractMode: form.extractMode };
    if (form.outputTarget === "webhook") {
      output.platform = form.outputPlatform;
      output.webhookUrl = form.webhookUrl.trim();
      const headers = parseHeaders(form.customHeaders);
      if (Object.keys(headers).length > 0) output.customHeaders = headers;
    } else {
      output.outputChannelId = form.outputChannelId;
      if (form.outputChatIds.trim()) output.outputChatIds = form.outputChatIds.trim();
      if (form.outputUserIds.trim()) output.outputUserIds = form.outputUserIds.trim();
    }
    if (form.extractMode === "custom_template") output.customTemplate = form.customTemplate;
    trigger.output = output;
  }
  return trigger;
}

// ---------------------------------------------------------------------------
// Texts of the page

/** "just now", "5m ago", "3h ago", "2d ago" (whole units, rounded down). */
export function relativeTime(then: number, now: number, t: Messages): string {
  const minutes = Math.floor(Math.max(0, now - then) / 60_000);
  if (minutes < 1) return t.trigger.timeJustNow;
  if (minutes < 60) return formatMessage(t.trigger.timeMinutes, { n: minutes });
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return formatMessage(t.trigger.timeHours, { n: hours });
  return formatMessage(t.trigger.timeDays, { n: Math.floor(hours / 24) });
}

export function ruleSummary(filter: TriggerFilter, t: Messages): string {
  if (filter.type === "keyword") return `${t.trigger.filterKeyword}: ${(filter.keywords ?? []).join(", ")}`;
  if (filter.type === "regex") return `${t.trigger.filterRegex}: ${filter.pattern ?? ""}`;
  return t.trigger.filterAlways;
}

export interface RunFigures {
  /** A rounded percentage, or "-" when nothing completed or failed. */
  successRate: string;
  completed: number;
  errors: number;
  notMatched: number;
  /** Runs held back because an earlier one ran within the debounce window: they matched. */
  debounced: number;
}

export function runFigures(runs: readonly TriggerRun[]): RunFigures {
  const count = (...statuses: TriggerRun["status"][]) => runs.filter((r) => statuses.includes(r.status)).length;
  const completed = count("completed");
  const errors = count("error");
  const finished = completed + errors;
  return {
    successRate: finished === 0 ? "-" : `${Math.round((completed / finished) * 100)}%`,
    completed,
    errors,
    notMatched: count("filtered"),
    debounced: count("debounced"),
  };
}

/** The three-line curl command that fires a trigger with a test message. */
export function curlExample(endpoint: string): string {
  return [`curl -X POST ${endpoint} \\`, '  -H "Content-Type: application/json" \\', `  -d '{"data": {"content": "test message"}}'`].join("\n");
}

/** The event a test run hands the engine, by source type. */
export function testEvent(trigger: Trigger, now: number): { data: Record<string, unknown> } {
  const { source } = trigger;
  if (source.type === "file") {
    return { data: { event: "create", paths: [`${source.path}/test-file.txt`], watchPath: source.path, _test: true, timestamp: now } };
  }
  if (source.type === "cron") return { data: { event: "cron", run: 1, _test: true, timestamp: now } };
  return { data: { content: "test message", _test: true, timestamp: now } };
}

/** The templates offered for a new trigger, in the interface language. */
export function triggerTemplates(t: Messages): (TriggerTemplateDefaults & { id: string; description: string })[] {
  const tr = t.trigger;
  return [
    { id: "alert", name: tr.templateAlertSOP, description: tr.templateAlertSOPDesc, sourceType: "http", filterType: "keyword", prompt: tr.templateAlertSOPPrompt, keywords: tr.templateAlertSOPKeywords },
    { id: "log", name: tr.templateLogWatch, description: tr.templateLogWatchDesc, sourceType: "file", filterType: "always", prompt: tr.templateLogWatchPrompt, keywords: "" },
    { id: "health", name: tr.templatePeriodicCheck, description: tr.templatePeriodicCheckDesc, sourceType: "cron", filterType: "always", prompt: tr.templatePeriodicCheckPrompt, keywords: "" },
  ];
}
