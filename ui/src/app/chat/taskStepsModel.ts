// The steps block of a turn as data: one step shape for both sources (the
// run's execution record, or the steps derived from the tool calls), the
// summary line, and which rows an open list shows.

import { STEP_TEXTS, stepFiles, stepLabel, stepLanguage, type DetailBlock, type ExecutionStep, type StepLanguage } from "../../agent/execution";
import type { Locale, Messages } from "../../settings/i18n";
import { formatMessage } from "../../settings/i18n";
import { zhCN } from "../../settings/i18n/zh-CN";
import { enUS } from "../../settings/i18n/en-US";
import type { StepFile } from "../../conversations/records";
import type { LegacyStep } from "../progressLabels";

export type DrawnStepType =
  | "thinking"
  | "file-read"
  | "file-write"
  | "file-create"
  | "command"
  | "skill"
  | "mcp"
  | "delegate"
  | "tool"
  | "search";
export type DrawnStepStatus = "pending" | "running" | "completed" | "error" | "cancelled";

export interface TableData {
  headers: string[];
  rows: string[][];
}

/** A detail block as drawn; list items may carry an icon, tables their cells. */
export interface DrawnDetailBlock extends Omit<DetailBlock, "type" | "stepId" | "parsedItems"> {
  type: string;
  stepId?: string;
  parsedItems?: { icon?: string; url?: string; title: string; description?: string }[];
  tableData?: TableData;
}

export interface DrawnStep {
  id: string;
  type: DrawnStepType;
  label: string;
  detail?: string;
  status: DrawnStepStatus;
  /** Seconds. */
  duration?: number;
  toolName?: string;
  toolInput?: Record<string, unknown>;
  toolResult?: string;
  detailBlocks?: DrawnDetailBlock[];
  /** Empty for steps rebuilt from a snapshot: their blocks open in the view only. */
  executionId?: string;
  agentName?: string;
  childSteps?: DrawnStep[];
  completionMessage?: string;
  /** A dialog asks the user about this step's call. */
  awaitingApproval?: boolean;
  /** What the finished call did to files, when that was recorded. */
  files?: StepFile[];
}

export type ViewMode = "collapsed" | "preview" | "expanded";

export const PREVIEW_STEPS = 3;
export const BIG_RESULT_CHARS = 10_000;
export const OUTPUT_CHARS = 500;
export const LIST_ITEMS_SHOWN = 5;
export const TABLE_ROWS_SHOWN = 10;

export function fromExecutionStep(step: ExecutionStep): DrawnStep {
  const drawn: DrawnStep = {
    id: step.id,
    type: step.type,
    label: step.label,
    status: step.status,
    toolName: step.toolName,
    toolInput: step.toolInput,
    detailBlocks: step.detailBlocks as DrawnDetailBlock[],
    executionId: step.executionId,
  };
  if (step.detail !== undefined) drawn.detail = step.detail;
  if (step.duration !== undefined) drawn.duration = step.duration;
  if (step.toolResult !== undefined) drawn.toolResult = step.toolResult;
  if (step.agentName !== undefined) drawn.agentName = step.agentName;
  if (step.awaitingApproval) drawn.awaitingApproval = true;
  if (step.files) drawn.files = step.files;
  const message = (step as { completionMessage?: unknown }).completionMessage;
  if (typeof message === "string") drawn.completionMessage = message;
  if (step.childSteps && step.childSteps.length > 0) drawn.childSteps = step.childSteps.map(fromExecutionStep);
  return drawn;
}

export function fromLegacyStep(step: LegacyStep): DrawnStep {
  const drawn: DrawnStep = { id: step.id, type: step.type, label: step.label, status: step.status };
  if (step.detail !== undefined) drawn.detail = step.detail;
  if (step.duration !== undefined) drawn.duration = step.duration;
  if (step.toolName !== undefined) drawn.toolName = step.toolName;
  if (step.toolInput !== undefined) drawn.toolInput = step.toolInput;
  if (step.toolResult !== undefined) drawn.toolResult = step.toolResult;
  return drawn;
}

const COMMAND_STEP_TOOLS = ["run_command", "bash", "execute", "shell"];
const QUERY_STEP_TOOLS = ["search", "grep", "find", "search_files"];
const THINKING_LABELS = [zhCN.status.thinking, enUS.status.thinking];
const LEGACY_SKILL_ID = "skill-";

function inputString(input: Record<string, unknown>, ...keys: string[]): string {
  for (const key of keys) if (typeof input[key] === "string" && input[key] !== "") return input[key];
  return "";
}

type StepTextTable = (typeof STEP_TEXTS)["en"];

/** The texts of a step table as a flat list, in the table's own order (both tables share it). */
function leavesOf(table: StepTextTable): string[] {
  const out: string[] = [];
  const walk = (value: unknown) => {
    if (typeof value === "string") out.push(value);
    else if (Array.isArray(value)) value.forEach(walk);
    else if (value && typeof value === "object") Object.values(value).forEach(walk);
  };
  walk(table);
  return out;
}

const OTHER_LANGUAGE: Readonly<Record<StepLanguage, StepLanguage>> = { zh: "en", en: "zh" };

/**
 * A label or block title made in the other language, said in this one: a kept run has only the
 * text it was drawn with, built from the step texts of its time (a whole text, or one of them
 * with the call's value after it). Any other text is the model's or the user's and stays.
 */
export function relabel(text: string, language: StepLanguage): string {
  const from = STEP_TEXTS[OTHER_LANGUAGE[language]];
  const to = STEP_TEXTS[language];
  const [before, after] = from.useSkill;
  if (text.startsWith(before) && text.endsWith(after) && text.length > before.length + after.length) {
    return to.useSkill[0] + text.slice(before.length, text.length - after.length) + to.useSkill[1];
  }
  const pairs = leavesOf(from).map((source, i) => [source, leavesOf(to)[i]] as const);
  const exact = pairs.find(([source]) => source === text);
  if (exact) return exact[1];
  // The longest text that starts the label is the one it was built from ("Web search " before "Search ").
  const prefix = pairs
    .filter(([source]) => source.trim() !== "" && text.startsWith(source) && (/[\s/]$/.test(source) || text[source.length] === "「"))
    .sort((a, b) => b[0].length - a[0].length)[0];
  return prefix ? prefix[1] + text.slice(prefix[0].length) : text;
}

/**
 * A step's label in the language of the moment, whatever language it was made in: drawn from the
 * call's input where the step still has it (commands and queries whole: the row cuts them at the
 * width it has), else from the text it was kept with.
 */
export function displayLabel(step: DrawnStep, t: Messages, locale: Locale): string {
  const language = stepLanguage(locale);
  const texts = STEP_TEXTS[language];
  const { toolName, toolInput } = step;
  if (toolName && toolInput && Object.keys(toolInput).length > 0) {
    if (COMMAND_STEP_TOOLS.includes(toolName)) {
      const command = inputString(toolInput, "command", "cmd");
      return command === "" ? texts.run[1] : texts.run[0] + command;
    }
    if (QUERY_STEP_TOOLS.includes(toolName) || toolName === "web_search") {
      const query = inputString(toolInput, "query", "pattern");
      const words = toolName === "web_search" ? texts.webSearch : texts.search;
      return query === "" ? words[1] : `${words[0]}"${query}"`;
    }
    return stepLabel(toolName, toolInput, language);
  }
  // A kept command step has its command still in its script block.
  const script = toolName && COMMAND_STEP_TOOLS.includes(toolName) ? step.detailBlocks?.find((block) => block.id === `${step.id}-script`) : undefined;
  if (script?.content) return texts.run[0] + script.content;
  if (step.type === "thinking" && THINKING_LABELS.includes(step.label)) return t.status.thinking;
  if (step.type === "skill" && step.id.startsWith(LEGACY_SKILL_ID)) return texts.useSkill[0] + step.id.slice(LEGACY_SKILL_ID.length) + texts.useSkill[1];
  return relabel(step.label, language);
}

/** The steps with their labels in the language of the moment, child steps too. */
export function inDisplayLanguage(steps: readonly DrawnStep[], t: Messages, locale: Locale): DrawnStep[] {
  return steps.map((step) => {
    const drawn: DrawnStep = { ...step, label: displayLabel(step, t, locale) };
    const language = stepLanguage(locale);
    if (step.detailBlocks) drawn.detailBlocks = step.detailBlocks.map((block) => ({ ...block, label: relabel(block.label, language) }));
    if (step.childSteps) drawn.childSteps = inDisplayLanguage(step.childSteps, t, locale);
    return drawn;
  });
}

export function isAllDone(steps: readonly DrawnStep[], isActive: boolean): boolean {
  return !isActive && steps.length > 0 && steps.every((step) => step.status === "completed");
}

/** Steps the user declined: they never ran. */
export function cancelledCount(steps: readonly DrawnStep[]): number {
  return steps.filter((step) => step.status === "cancelled").length;
}

/** Every step finished one way or the other, at least one of them declined. */
export function isSettledWithCancellations(steps: readonly DrawnStep[], isActive: boolean): boolean {
  return (
    !isActive &&
    cancelledCount(steps) > 0 &&
    steps.every((step) => step.status === "completed" || step.status === "cancelled")
  );
}

export function isAwaitingApproval(steps: readonly DrawnStep[]): boolean {
  return steps.some((step) => step.awaitingApproval === true);
}

export function hasError(steps: readonly DrawnStep[]): boolean {
  return steps.some((step) => step.status === "error");
}

/**
 * The files the steps created, modified and deleted, each file once: what
 * each finished call did, as the operated files list reads it (a write to a
 * file that did not exist is a creation, a removal by command a deletion, a
 * failed call nothing). A file step drawn without that record (an old
 * conversation) counts by its type.
 */
function fileCounts(steps: readonly DrawnStep[]): { create: number; write: number; delete: number } {
  const counts = { create: 0, write: 0, delete: 0 };
  const byPath = new Map<string, StepFile["operation"]>();
  for (const step of steps) {
    // Steps read from the calls (not from a run's record) carry the call itself.
    const files =
      step.files ??
      (step.status === "completed" && step.toolName && step.toolResult !== undefined ? stepFiles(step.toolName, step.toolInput ?? {}, step.toolResult) : undefined);
    if (files) {
      for (const { path, operation } of files) {
        const before = byPath.get(path);
        // A file made and then edited was made; a deletion, or a new file where one was deleted, is what stays.
        if (before === undefined || operation === "delete" || (operation === "create" && before === "delete")) byPath.set(path, operation);
      }
    } else if (step.status === "completed") {
      if (step.type === "file-create") counts.create++;
      else if (step.type === "file-write") counts.write++;
    }
  }
  for (const operation of byPath.values()) counts[operation]++;
  return counts;
}

/** The header line: what the block did, in the interface language. */
export function summarizeSteps(steps: readonly DrawnStep[], isActive: boolean, t: Messages, chinese: boolean): string {
  const parts: string[] = [];
  const skill = steps.find((step) => step.type === "skill");
  if (skill?.label) parts.push(skill.label);
  const counts = { read: 0, command: 0, tool: 0 };
  let counted = 0;
  const cancelled = cancelledCount(steps);
  const done = steps.filter((step) => step.type !== "thinking" && step.type !== "skill" && step.status !== "cancelled");
  for (const step of done) {
    // A declined call is not counted as done; it gets its own part below.
    counted++;
    if (step.type === "file-read") counts.read++;
    else if (step.type === "command") counts.command++;
    else if (step.type !== "file-write" && step.type !== "file-create") counts.tool++;
  }
  const hasThinking = steps.some((step) => step.type === "thinking");
  if (hasThinking && counted === 0 && cancelled === 0 && !skill) parts.push(t.chat.thinkingProcess);
  if (skill) {
    if (counted > 0) parts.push(formatMessage(t.task.executedOperations, { count: counted }));
  } else {
    const files = fileCounts(done);
    const add = (count: number, one: string, many: string) => {
      if (count === 1) parts.push(one);
      else if (count > 1) parts.push(formatMessage(many, { count }));
    };
    add(files.create, t.task.createdFile, t.task.createdFiles);
    add(files.write, t.task.modifiedFile, t.task.modifiedFiles);
    add(files.delete, t.task.deletedFile, t.task.deletedFiles);
    add(counts.read, t.task.readFile, t.task.readFiles);
    add(counts.command, t.task.executedCommand, t.task.executedCommands);
    add(counts.tool, t.task.calledTool, t.task.calledTools);
  }
  if (cancelled === 1) parts.push(t.task.cancelledOperation);
  else if (cancelled > 1) parts.push(formatMessage(t.task.cancelledOperations, { count: cancelled }));
  if (parts.length === 0) return isActive ? t.task.processing : t.task.completed;
  return parts.join(chinese ? "，" : ", ");
}

/** An active block's summary loses its trailing ellipsis: the animated dots stand for it. */
export function stripTrailingEllipsis(text: string): string {
  return text.replace(/(?:\.\.\.|…)$/, "");
}

/** The rows of an open list. */
export function visibleSteps(steps: readonly DrawnStep[], mode: ViewMode): readonly DrawnStep[] {
  return mode === "preview" && steps.length > PREVIEW_STEPS ? steps.slice(0, PREVIEW_STEPS) : steps;
}

/** The badge of a big result: its length in thousands, to the nearest thousand. */
export function resultSizeBadge(step: DrawnStep): number | null {
  if (step.status !== "completed" || !step.toolResult || step.toolResult.length <= BIG_RESULT_CHARS) return null;
  return Math.round(step.toolResult.length / 1000);
}

const COMMAND_TOOLS = ["run_command", "bash", "execute", "shell"];
const FILE_TOOLS = ["read_file", "read", "write_file", "write", "edit_file", "edit", "create_file", "create"];

const stringOf = (input: Record<string, unknown>, ...keys: string[]) => {
  for (const key of keys) if (typeof input[key] === "string") return input[key];
  return "";
};

/** What a step's input section shows, and its heading ("bash" for commands, else "Input"). */
export function stepInputText(toolName: string | undefined, input: Record<string, unknown>): { text: string; isCommand: boolean } {
  if (toolName && COMMAND_TOOLS.includes(toolName)) return { text: stringOf(input, "command", "cmd"), isCommand: true };
  if (toolName && FILE_TOOLS.includes(toolName)) return { text: stringOf(input, "path", "file_path", "filePath"), isCommand: false };
  return { text: JSON.stringify(input, null, 2), isCommand: false };
}

export function stepOutputText(result: string): string {
  return result.length > OUTPUT_CHARS ? `${result.slice(0, OUTPUT_CHARS)}...` : result;
}

/** The type label of a step (the heading of its input section); thinking has none. */
export function typeLabel(type: DrawnStepType, t: Messages): string | null {
  switch (type) {
    case "file-read":
      return t.task.typeRead;
    case "file-write":
      return t.task.typeWrite;
    case "file-create":
      return t.task.typeCreate;
    case "command":
      return t.task.typeScript;
    case "skill":
      return t.task.typeSkill;
    case "mcp":
      return t.task.typeMcp;
    case "delegate":
      return t.task.typeDelegate;
    case "tool":
      return t.task.typeTool;
    case "search":
      return t.task.typeSearch;
    default:
      return null;
  }
}
