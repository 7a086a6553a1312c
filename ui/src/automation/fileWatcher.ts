// File watch rules: a small JSON file in ~/.tarvolen that the agent manages
// through its manage_file_watch tool. Each enabled rule watches one folder
// (not below it) and runs its prompt as a background task for a file that
// arrives or changes, at most once per five seconds per rule, so a burst of
// changes or files arriving together start one run.

import { errorText, fs, path as platformPath } from "../platform";
import { basename, joinPath } from "../base/pathUtils";
import { createLogger } from "../base/logger";
import { runAgentLoop } from "../agent/loop/agentLoop";
import { formatClock } from "./format";
import { createRunConversation, withSkill } from "./runConversation";

const log = createLogger("FileWatcher");

export const WATCH_RULES_FILE = "watch-rules.json";
export const RULE_COOL_DOWN_MS = 5_000;
export const RULE_SETTLE_MS = 2_000;

export type WatchRuleEvent = "create" | "modify" | "any";

export interface FileWatchRule {
  id: string;
  path: string;
  pattern?: string;
  event: WatchRuleEvent;
  /** "{filePath}" and "{fileName}" are filled in. */
  prompt: string;
  skillName?: string;
  enabled: boolean;
}

export type ListedWatchRule = FileWatchRule & { active: boolean };

const watchers = new Map<string, () => void>();
const lastFired = new Map<string, number>();

export async function watchRulesPath(): Promise<string> {
  return joinPath(await platformPath.homeDir(), ".tarvolen", WATCH_RULES_FILE);
}

/** The rules of the file; a missing, unreadable or broken file holds none. */
export async function readWatchRules(): Promise<FileWatchRule[]> {
  try {
    const parsed: unknown = JSON.parse(await fs.readTextFile(await watchRulesPath()));
    return Array.isArray(parsed) ? (parsed as FileWatchRule[]) : [];
  } catch {
    return [];
  }
}

async function writeWatchRules(rules: FileWatchRule[]): Promise<void> {
  const file = await watchRulesPath();
  const folder = file.slice(0, file.lastIndexOf("/"));
  if (!(await fs.exists(folder))) await fs.mkdir(folder, { recursive: true });
  // The flag of a running watcher is this run's, never the file's.
  const plain = rules.map(({ active: _active, ...rule }: FileWatchRule & { active?: boolean }) => rule);
  await fs.writeTextFile(file, JSON.stringify(plain, null, 2));
}

/** "*.pdf" fits names ending in ".pdf"; any other pattern must be the whole name. Letter case counts. */
export function ruleMatchesName(pattern: string | undefined, name: string): boolean {
  if (!pattern) return true;
  if (pattern.startsWith("*.")) return name.endsWith(pattern.slice(1));
  return name === pattern;
}

export function fillRulePrompt(rule: Pick<FileWatchRule, "prompt" | "skillName">, filePath: string): string {
  const prompt = rule.prompt.split("{filePath}").join(filePath).split("{fileName}").join(basename(filePath));
  return withSkill(prompt, rule.skillName);
}

async function fireRule(rule: FileWatchRule, filePath: string): Promise<void> {
  const now = Date.now();
  const last = lastFired.get(rule.id);
  if (last !== undefined && now - last < RULE_COOL_DOWN_MS) return;
  lastFired.set(rule.id, now);
  const fileName = basename(filePath);
  const conversationId = createRunConversation(`[监听] ${fileName} - ${formatClock(now)}`);
  await runAgentLoop(conversationId, fillRulePrompt(rule, filePath), {
    // Nobody is there to confirm a command; file access goes the usual way.
    commandConfirmCallback: async () => false,
  });
  log.info(`Task completed for rule ${rule.id}: ${fileName}`);
}

async function startRuleWatcher(rule: FileWatchRule): Promise<void> {
  if (watchers.has(rule.id)) return;
  if (!(await fs.exists(rule.path).catch(() => false))) {
    log.warn(`Path does not exist, skipping rule ${rule.id}: ${rule.path}`);
    return;
  }
  let cancelled = false;
  watchers.set(rule.id, () => void (cancelled = true));
  try {
    const stop = await fs.watch(
      rule.path,
      (change) => {
        const counts =
          rule.event === "any" || (rule.event === "create" && change.type === "create") || (rule.event === "modify" && change.type === "modify");
        if (!counts) return;
        for (const filePath of change.paths) {
          if (!ruleMatchesName(rule.pattern, basename(filePath))) continue;
          fireRule(rule, filePath).catch((error: unknown) => log.error(`Task failed for rule ${rule.id}:`, errorText(error)));
        }
      },
      { recursive: false, delayMs: RULE_SETTLE_MS },
    );
    if (cancelled) {
      stop();
      return;
    }
    watchers.set(rule.id, stop);
    log.info(`Started watching: ${rule.path} (rule: ${rule.id})`);
  } catch (error) {
    if (!cancelled) watchers.delete(rule.id);
    log.error(`Failed to start watcher for rule ${rule.id}:`, errorText(error));
  }
}

function stopRuleWatcher(id: string): void {
  const stop = watchers.get(id);
  if (!stop) return;
  stop();
  watchers.delete(id);
  log.info(`Stopped watcher: ${id}`);
}

export async function startFileWatchers(): Promise<void> {
  for (const rule of await readWatchRules()) if (rule.enabled) await startRuleWatcher(rule);
}

export function stopFileWatchers(): void {
  for (const id of [...watchers.keys()]) stopRuleWatcher(id);
}

export async function addWatchRule(rule: FileWatchRule): Promise<void> {
  const rules = await readWatchRules();
  rules.push(rule);
  await writeWatchRules(rules);
  if (rule.enabled) await startRuleWatcher(rule);
}

export async function removeWatchRule(id: string): Promise<void> {
  stopRuleWatcher(id);
  const rules = await readWatchRules();
  await writeWatchRules(rules.filter((rule) => rule.id !== id));
}

export async function toggleWatchRule(id: string): Promise<void> {
  const rules = await readWatchRules();
  const rule = rules.find((r) => r.id === id);
  if (!rule) return;
  rule.enabled = !rule.enabled;
  await writeWatchRules(rules);
  if (rule.enabled) await startRuleWatcher(rule);
  else stopRuleWatcher(id);
}

export async function listWatchRules(): Promise<ListedWatchRule[]> {
  return (await readWatchRules()).map((rule) => ({ ...rule, active: watchers.has(rule.id) }));
}

/** Forgets the cool-downs (tests). */
export function resetFileWatchers(): void {
  stopFileWatchers();
  lastFired.clear();
}
