// The offline diagnostic bundle: a ZIP archive of the check results, the
// active conversation (its texts reduced to their lengths unless the user
// asks for them), scrubbed settings, recent logs and store versions, for the
// user to attach to a problem report. A source that cannot be read becomes an
// {error} entry or is left out; it never stops the bundle.

import { strToU8, zipSync } from "fflate";
import { isConversationLoaded, useChatStore } from "../../../conversations/chatStore";
import type { ChatMessage, ContentBlock } from "../../../conversations/records";
import { sizeText } from "../../../agent/tools/fileTools";
import { usePermissionStore } from "../../../agent/tools/permissionStore";
import { fs, os, path } from "../../../platform";
import { getMessages, useSettingsStore } from "../../../settings";
import { skillLoader, useWorkspaceStore } from "../../../skills";
import { APP_VERSION } from "../../deviceIdentity";
import { getLogDir, getRecentLogs, localDay } from "../../../base/logger";
import { dirname, joinPath } from "../../../base/pathUtils";
import { useMcpStore } from "../../../mcp";
import { useScheduleStore } from "../../../automation";
import { useDiagnosticStore } from "./diagnosticStore";
import { Scrubber } from "./scrub";
import { overallState, renderDiagnosticText, type DiagnosticText } from "./types";

/** The files every bundle may hold, as the export section lists them. */
export const BUNDLE_CONTENTS = [
  "meta.json",
  "diagnostic-snapshot.json",
  "conversation/messages.jsonl",
  "conversation/index-entry.json",
  "settings/settings.json",
  "settings/providers.json",
  "skills/installed.json",
  "mcp/servers.json",
  "permissions/capabilities.json",
  "permissions/grants.json",
  "README.txt",
] as const;

export const EXPORT_FOLDER = "Tarvolen-Diagnostic";

const SCHEMA_VERSION = 1;
const RUNTIME_LOG_ENTRIES = 200;
const DAILY_LOG_LINES = 500;
const DAY_MS = 24 * 60 * 60 * 1000;
const BUNDLE_ID = /ai\.tarvolen\.desktop(?:\.dev)?(?=\/|$)/;

const STORE_KEYS = [
  "tarvolen-settings",
  "tarvolen-chat",
  "tarvolen-scratchpad-store",
  "tarvolen-permissions",
  "tarvolen-workspace",
  "tarvolen-mcp-store",
  "tarvolen-schedule",
  "tarvolen-triggers",
  "tarvolen-im-channel",
  "tarvolen-projects",
  "tarvolen-project-hint",
  "tarvolen-diagnostic-store",
  "tarvolen-usage-stats",
];

const SETTINGS_FIELDS = [
  "activeModel",
  "theme",
  "language",
  "sandboxEnabled",
  "networkIsolationEnabled",
  "allowPrivateNetworks",
  "closeAction",
  "agentMaxTurns",
  "maxOutputTokens",
  "contextWindowSize",
  "permissionMode",
  "soul",
  "behaviorSensorEnabled",
  "computerUseEnabled",
  "allowSkillCommands",
  "disabledSkills",
  "disabledAgents",
] as const;

const PROVIDER_FIELDS = [
  "id",
  "name",
  "source",
  "enabled",
  "apiFormat",
  "baseUrl",
  "apiKey",
  "models",
  "defaultModelId",
  "capabilities",
  "status",
  "statusMessage",
  "statusLatency",
  "lastChecked",
] as const;

export interface DiagnosticBundle {
  /** Archive path -> text, in the order the files were made (README.txt last). */
  files: Map<string, string>;
  fileName: string;
  /** How many values and texts were scrubbed. */
  scrubbed: number;
}

const pretty = (value: unknown) => JSON.stringify(value, null, 2);
const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));
const two = (n: number) => String(n).padStart(2, "0");

function pick<K extends string>(record: object, fields: readonly K[]): Partial<Record<K, unknown>> {
  const source = record as Record<string, unknown>;
  const out: Partial<Record<K, unknown>> = {};
  for (const field of fields) if (source[field] !== undefined) out[field] = source[field];
  return out;
}

/** "tarvolen-diagnostic-<conversation or global>-YYYY-MM-DD-HH-mm.zip", in local time. */
export function bundleFileName(conversationId: string | null, now: number): string {
  const d = new Date(now);
  const stamp = [d.getFullYear(), two(d.getMonth() + 1), two(d.getDate()), two(d.getHours()), two(d.getMinutes())].join("-");
  return `tarvolen-diagnostic-${conversationId ? conversationId.slice(0, 8) : "global"}-${stamp}.zip`;
}

// ---------------------------------------------------------------------------
// Messages

/** The decoded size of Base64 data, as "512B", "4.0KB", "1.5MB". */
function base64Size(data: string): string {
  return sizeText(Math.round((data.length * 3) / 4));
}

function serializeBlock(block: ContentBlock, text: (s: string) => string): { type: "text"; text: string } {
  switch (block.type) {
    case "text":
      return { type: "text", text: text(block.text) };
    case "image":
      return { type: "text", text: `[image: ${base64Size(block.source.data)} ${block.source.media_type.replace(/^image\//, "")}]` };
    case "document":
      return { type: "text", text: `[document: ${base64Size(block.source.data)} pdf]` };
  }
}

/** One message as a bundle line: texts scrubbed, or only their lengths without raw text; images and documents as their sizes. */
export function serializeMessage(message: ChatMessage, includeRawText: boolean, scrubber: Scrubber): Record<string, unknown> {
  const text = (s: string) => (includeRawText ? scrubber.text(s) : `[text: ${s.length} chars]`);
  const out: Record<string, unknown> = { id: message.id, role: message.role, timestamp: message.timestamp };
  if (message.loopId !== undefined) out.loopId = message.loopId;
  if (message.skill !== undefined) out.skill = scrubber.value(message.skill);
  if (message.content !== undefined) {
    out.content = typeof message.content === "string" ? text(message.content) : message.content.map((b) => serializeBlock(b, text));
  }
  if (message.thinking !== undefined) out.thinking = text(message.thinking);
  if (message.usage !== undefined) out.usage = message.usage;
  if (message.isStreaming) out.isStreaming = true;
  if (message.toolCalls !== undefined) {
    out.toolCalls = message.toolCalls.map((call) => {
      const record: Record<string, unknown> = {
        id: call.id,
        name: call.name,
        input: scrubber.value(call.input),
        isExecuting: call.isExecuting ?? false,
      };
      if (call.result !== undefined) record.result = scrubber.text(call.result);
      if (call.resultContent !== undefined) record.resultContent = scrubber.value(call.resultContent);
      if (call.hidden) record.hidden = true;
      return record;
    });
  }
  if (message.executionSteps !== undefined) out.executionSteps = scrubber.value(message.executionSteps);
  if (!includeRawText) scrubber.count += 1;
  return out;
}

// ---------------------------------------------------------------------------
// Sources

async function capabilitiesFile(dataDir: string | null, dataDirError: string): Promise<string> {
  if (dataDir === null) return pretty({ error: dataDirError });
  try {
    return await fs.readTextFile(joinPath(dirname(dataDir), "Resources", "capabilities", "default.json"));
  } catch {
    return pretty({ note: "capabilities file not readable from app process — see GitHub for current config" });
  }
}

async function dailyLogs(files: Map<string, string>, scrubber: Scrubber, now: number): Promise<void> {
  let dir: string;
  try {
    dir = await getLogDir();
    if (dir === "") throw new Error("log directory unavailable");
  } catch (error) {
    files.set("logs/disk-read-error.txt", errorText(error));
    return;
  }
  for (const day of [localDay(now), localDay(now - DAY_MS)]) {
    let text: string;
    try {
      text = await fs.readTextFile(joinPath(dir, `${day}.log`));
    } catch {
      continue;
    }
    const lines = text.split("\n");
    if (lines[lines.length - 1] === "") lines.pop();
    files.set(`logs/${day}.log`, lines.slice(-DAILY_LOG_LINES).map((line) => scrubber.text(line)).join("\n"));
  }
}

function storeVersions(): Record<string, number | string> {
  const out: Record<string, number | string> = {};
  for (const key of STORE_KEYS) {
    const raw = localStorage.getItem(key);
    if (raw === null) {
      out[key] = "missing";
      continue;
    }
    try {
      const version = (JSON.parse(raw) as { version?: unknown } | null)?.version;
      out[key] = typeof version === "number" || typeof version === "string" ? version : "missing";
    } catch {
      out[key] = "parse-error";
    }
  }
  return out;
}

function readmeText(paths: string[], generatedAt: number, includeRawText: boolean): string {
  const rule = (title: string, length: number) => `─── ${title} ${"─".repeat(length)}`;
  return [
    "塔沃AI诊断包 / Tarvolen AI Diagnostic Bundle",
    "",
    `生成时间 / Generated: ${new Date(generatedAt).toISOString()}`,
    `版本 / Version: v${APP_VERSION}`,
    "",
    rule("目的 / Purpose", 35),
    "",
    "此 zip 由塔沃AI「设置 → 诊断」生成，用于排查 bug 时附在 issue 里。",
    "This zip is produced by Tarvolen AI Settings → Diagnostic, intended to be",
    "attached when reporting bugs.",
    "",
    rule("隐私 / Privacy", 35),
    "",
    `消息原文 / Raw message text: ${includeRawText ? "已包含 INCLUDED" : "已脱敏 SCRUBBED"}`,
    "API key / 凭据 / 密钥 / Token: 永远不会包含 NEVER INCLUDED",
    "其它对话 / Other conversations: 不包含 NOT INCLUDED",
    "",
    rule("包内文件 / Files", 33),
    "",
    ...paths.map((p) => `  ${p}`),
    "",
    "请只把这个包发给可信任的接收方。",
    "Only share this bundle with trusted recipients.",
    "",
  ].join("\n");
}

// ---------------------------------------------------------------------------

/** Gathers every file of the bundle in memory. */
export async function buildDiagnosticBundle(includeRawText: boolean, now: number = Date.now()): Promise<DiagnosticBundle> {
  const scrubber = new Scrubber();
  const files = new Map<string, string>();

  let dataDir: string | null = null;
  let dataDirError = "";
  try {
    dataDir = await path.appDataDir();
  } catch (error) {
    dataDirError = errorText(error);
  }
  const bundleId = (dataDir && BUNDLE_ID.exec(dataDir)?.[0]) || "unknown";
  let osName = "unknown";
  try {
    osName = os.platform() || "unknown";
  } catch {
    // no OS facts in this page
  }

  files.set(
    "meta.json",
    pretty({ schemaVersion: SCHEMA_VERSION, generatedAt: now, appVersion: APP_VERSION, bundleId, os: osName, options: { includeRawText } }),
  );

  const diagnostics = useDiagnosticStore.getState();
  const results = Object.values(diagnostics.results);
  // The snapshot is read by people: its texts in the interface's language, not as keys.
  const messages = getMessages();
  const shown = (text: DiagnosticText | undefined) => (text === undefined ? undefined : renderDiagnosticText(text, messages));
  const readable = results.map((r) => ({
    ...r,
    name: shown(r.name),
    ...(r.metric !== undefined && { metric: shown(r.metric) }),
    ...(r.errorMessage !== undefined && { errorMessage: shown(r.errorMessage) }),
    ...(r.suggestedAction && { suggestedAction: { ...r.suggestedAction, label: shown(r.suggestedAction.label) } }),
  }));
  files.set(
    "diagnostic-snapshot.json",
    pretty({
      schemaVersion: SCHEMA_VERSION,
      takenAt: diagnostics.lastCheckedAt ?? now,
      appVersion: APP_VERSION,
      bundleId,
      os: osName,
      overall: overallState(results, false),
      results: readable,
    }),
  );

  const chat = useChatStore.getState();
  const activeId = chat.activeConversationId;
  if (activeId && isConversationLoaded(activeId)) {
    const messages = chat.conversations[activeId].messages;
    files.set("conversation/messages.jsonl", messages.map((m) => JSON.stringify(serializeMessage(m, includeRawText, scrubber))).join("\n"));
    const entry = chat.conversationIndex[activeId];
    if (entry) files.set("conversation/index-entry.json", pretty(scrubber.value(entry)));
  }

  const settings = useSettingsStore.getState();
  files.set("settings/settings.json", pretty(scrubber.value(pick(settings, SETTINGS_FIELDS))));
  files.set("settings/providers.json", pretty(scrubber.value(settings.providers.map((p) => pick(p, PROVIDER_FIELDS)))));

  try {
    const skills = await skillLoader.discoverSkills(useWorkspaceStore.getState().currentPath);
    files.set("skills/installed.json", pretty(skills.map(({ name, source, description }) => ({ name, source, description }))));
  } catch (error) {
    files.set("skills/installed.json", pretty({ error: errorText(error) }));
  }

  try {
    const servers = Object.values(useMcpStore.getState().servers).map((s) => ({
      name: s.config.name,
      transport: s.config.transport,
      url: s.config.url,
      enabled: s.config.enabled,
      headers: s.config.headers,
      args: s.config.args,
      status: s.status,
      error: s.error,
      toolCount: s.tools.length,
      lastConnectedAt: s.lastConnectedAt,
    }));
    files.set("mcp/servers.json", pretty(scrubber.value(servers)));
  } catch (error) {
    files.set("mcp/servers.json", pretty({ error: errorText(error) }));
  }

  files.set("permissions/capabilities.json", await capabilitiesFile(dataDir, dataDirError));
  const { persistedGrants, sessionGrants } = usePermissionStore.getState();
  files.set("permissions/grants.json", pretty(scrubber.value({ persistedGrants, sessionGrants })));

  // Logs may quote requests and answers: they get the same scrubbing as everything else.
  try {
    const entries = getRecentLogs().slice(-RUNTIME_LOG_ENTRIES);
    files.set("logs/runtime.jsonl", entries.map((e) => JSON.stringify(scrubber.value(e))).join("\n"));
  } catch (error) {
    files.set("logs/runtime.jsonl", JSON.stringify({ error: errorText(error) }));
  }
  await dailyLogs(files, scrubber, now);

  files.set("stores/versions.json", pretty(storeVersions()));

  try {
    const index = Object.values(chat.conversationIndex).map((e) =>
      pick(e, ["id", "title", "createdAt", "updatedAt", "messageCount", "totalCost", "readOnly"]),
    );
    files.set("conversation/index.json", pretty(scrubber.value(index)));
  } catch (error) {
    files.set("conversation/index.json", pretty({ error: errorText(error) }));
  }

  try {
    const tasks = Object.values(useScheduleStore.getState().tasks).map(({ id, status, skillName, lastRunAt, nextRunAt }) => ({
      id,
      status,
      skillName: skillName ?? null,
      lastRunAt: lastRunAt ?? null,
      nextRunAt: nextRunAt ?? null,
    }));
    files.set("schedule/summary.json", pretty({ taskCount: tasks.length, tasks }));
  } catch (error) {
    files.set("schedule/summary.json", pretty({ error: errorText(error) }));
  }

  const paths = [...files.keys(), "README.txt"].sort();
  files.set("README.txt", readmeText(paths, now, includeRawText));

  return { files, fileName: bundleFileName(activeId, now), scrubbed: scrubber.count };
}

/** The bundle as one ZIP archive (UTF-8 texts, deflate level 6). */
export function zipBundle(files: Map<string, string>): Uint8Array {
  const entries: Record<string, Uint8Array> = {};
  for (const [name, text] of files) entries[name] = strToU8(text);
  return zipSync(entries, { level: 6 });
}

export interface SavedBundle {
  path: string;
  fileName: string;
  /** The archive's size in bytes. */
  size: number;
  /** The archive's file paths, in order. */
  files: string[];
  scrubbed: number;
}

/** Builds the bundle and writes it to "Tarvolen-Diagnostic" in the Downloads folder. */
export async function saveDiagnosticBundle(includeRawText: boolean): Promise<SavedBundle> {
  const bundle = await buildDiagnosticBundle(includeRawText);
  const bytes = zipBundle(bundle.files);
  const folder = joinPath(await path.downloadDir(), EXPORT_FOLDER);
  if (!(await fs.exists(folder))) await fs.mkdir(folder, { recursive: true });
  const target = joinPath(folder, bundle.fileName);
  await fs.writeFile(target, bytes);
  return { path: target, fileName: bundle.fileName, size: bytes.length, files: [...bundle.files.keys()], scrubbed: bundle.scrubbed };
}

/** The upload's failure: no console address is configured to send bundles to. */
export const NO_UPLOAD_DESTINATION = "no_console_url";

/** Sends a bundle to the developers; rejects with the reason when it cannot. */
async function uploadBundle(_bytes: Uint8Array, _fileName: string): Promise<void> {
  throw new Error(NO_UPLOAD_DESTINATION);
}

/** Builds the bundle and hands it to the upload. */
export async function sendDiagnosticBundle(includeRawText: boolean): Promise<void> {
  const bundle = await buildDiagnosticBundle(includeRawText);
  await uploadBundle(zipBundle(bundle.files), bundle.fileName);
}
