// Turns a run's tool calls and their results into execution steps: a step
// when a call is announced, detail blocks and a scratchpad entry when its
// result arrives, and the call's context that the model is shown again.

import { useScratchpadStore, type ScratchpadEntryType } from "../scratchpadStore";
import { generateId } from "../../base/ids";
import { isErrorResult } from "../../base/commandText";
import { type ToolCallContext, type ToolResultBlock } from "../../conversations/records";
import type { ExecutionState } from "./executionStore";
import { parseSearchJson } from "./sources";
import {
  STEP_TEXTS,
  classifyTool,
  clip,
  defaultSource,
  inputPath,
  inputText,
  lastSegment,
  scriptBlockFor,
  splitMcpName,
  stepDetail,
  stepLabel,
  stepLanguage,
  type StepLanguage,
} from "./stepTexts";
import type { DetailBlock, Execution, ExecutionEvent, ExecutionStep, ParsedListItem, StepSource } from "./types";

export interface ExecutionRouterDeps {
  executionStore: { getState(): ExecutionState };
  appendToolCallContext?: (loopId: string, context: ToolCallContext) => void;
}

export interface ToolUseInfo {
  toolName: string;
  toolInput: Record<string, unknown>;
  source?: StepSource;
  skillName?: string;
  mcpServer?: string;
}

export interface ExecutionEventRouter {
  route(event: ExecutionEvent): void;
  /** The new step's id, or null when the loop has no execution. */
  createStepForToolUse(loopId: string, info: ToolUseInfo): string | null;
  addChildStepToDelegate(
    loopId: string,
    parentStepId: string,
    info: { toolName: string; toolInput: Record<string, unknown>; source?: StepSource },
  ): string | null;
  completeChildStep(loopId: string, parentStepId: string, childStepId: string, result: string, isError: boolean): void;
  /** The first step still running, or null. */
  getCurrentStepId(loopId: string): string | null;
}

const RESULT_BLOCK_CHARS = 1000;
const DELEGATE_SUMMARY_CHARS = 500;
const SCRATCHPAD_MIN_CHARS = 100;
const SCRATCHPAD_CONTENT_CHARS = 2000;
const SCRATCHPAD_QUERY_CHARS = 30;

/** A tool result that reports a failure: after leading blanks it begins "Error:" or "Error ". */
export function isErrorText(result: string): boolean {
  return /^\s*Error[: ]/.test(result);
}

const SCRATCHPAD_KIND: Readonly<Record<string, ScratchpadEntryType>> = {
  read_file: "extraction",
  read: "extraction",
  get_file_contents: "extraction",
  web_search: "search",
  search: "search",
  grep: "search",
  find: "search",
  list_directory: "preview",
};

function scratchpadTitle(kind: ScratchpadEntryType, input: Record<string, unknown>): string {
  const file = lastSegment(inputPath(input));
  if (kind === "search") {
    const query = inputText(input, "query", "pattern");
    return query === "" ? "搜索结果" : `搜索: ${clip(query, SCRATCHPAD_QUERY_CHARS)}`;
  }
  if (kind === "preview") return file === "" ? "预览" : `${file} - 预览`;
  return file === "" ? "内容提取" : `${file} - 内容提取`;
}

function addScratchpadEntry(execution: Execution, step: ExecutionStep, result: string): void {
  const kind = Object.hasOwn(SCRATCHPAD_KIND, step.toolName) ? SCRATCHPAD_KIND[step.toolName] : undefined;
  if (!kind || result.length < SCRATCHPAD_MIN_CHARS || /^error:/i.test(result)) return;
  const left = result.length - SCRATCHPAD_CONTENT_CHARS;
  const content =
    left > 0 ? `${result.slice(0, SCRATCHPAD_CONTENT_CHARS)}\n\n... (${left} more characters)` : result;
  const sourceFile = inputPath(step.toolInput);
  useScratchpadStore.getState().addEntry({
    conversationId: execution.conversationId,
    title: scratchpadTitle(kind, step.toolInput),
    type: kind,
    content,
    ...(sourceFile !== "" && { sourceFile }),
    toolName: step.toolName,
  });
}

function listItems(items: unknown[]): ParsedListItem[] {
  const text = (value: unknown) => (typeof value === "string" ? value : "");
  return items
    .filter((item): item is Record<string, unknown> => typeof item === "object" && item !== null)
    .map((item) => ({ title: text(item.title), url: text(item.url), description: text(item.snippet) }));
}

function parsesAsJson(text: string): boolean {
  try {
    JSON.parse(text);
    return true;
  } catch {
    return false;
  }
}

/** Content cut to `limit` characters, with the flags that say so. */
function cut(content: string, limit: number): Pick<DetailBlock, "content" | "isTruncated" | "fullContentLength"> {
  if (content.length <= limit) return { content, isTruncated: false };
  return { content: content.slice(0, limit), isTruncated: true, fullContentLength: content.length };
}

function resultBlocks(
  step: ExecutionStep,
  result: string,
  resultContent: ToolResultBlock[] | undefined,
  t: (typeof STEP_TEXTS)[StepLanguage],
): DetailBlock[] {
  const isError = isErrorText(result);
  if (step.type === "delegate") {
    const long = result.length > DELEGATE_SUMMARY_CHARS;
    return [
      {
        id: `${step.id}-${isError ? "error" : "result"}`,
        stepId: step.id,
        type: isError ? "error" : "result",
        label: isError ? t.error : t.resultSummary,
        content: long ? `${result.slice(0, DELEGATE_SUMMARY_CHARS)}...` : result,
        isTruncated: long,
        isExpanded: isError,
      },
    ];
  }
  const blocks: DetailBlock[] = [];
  const image = resultContent?.find((block) => block.type === "image");
  if (image?.type === "image") {
    blocks.push({
      id: `${step.id}-image`,
      stepId: step.id,
      type: "image",
      label: t.image,
      content: result,
      isTruncated: false,
      isExpanded: true,
      imageData: { mediaType: image.source.media_type, base64: image.source.data },
    });
  }
  const block: DetailBlock = {
    id: `${step.id}-${isError ? "error" : "result"}`,
    stepId: step.id,
    type: isError ? "error" : "result",
    label: isError ? t.error : t.result,
    ...cut(result, RESULT_BLOCK_CHARS),
    isExpanded: false,
  };
  if (step.toolName === "web_search" || step.toolName === "search") {
    const items = parseSearchJson(result);
    if (items) {
      block.type = "list";
      block.parsedItems = listItems(items);
    }
  } else if (splitMcpName(step.toolName) && !isError) {
    const trimmed = result.trim();
    const bracketed = /^\{[\s\S]*\}$|^\[[\s\S]*\]$/.test(trimmed);
    if (bracketed && parsesAsJson(trimmed)) {
      block.type = "json";
      block.language = "json";
    }
  }
  blocks.push(block);
  return blocks;
}

export function createExecutionEventRouter(deps: ExecutionRouterDeps, locale = "zh"): ExecutionEventRouter {
  const language = stepLanguage(locale);
  const texts = STEP_TEXTS[language];
  const store = () => deps.executionStore.getState();
  const executionOf = (loopId: string) => store().getExecutionByLoopId(loopId);

  function findStep(loopId: string, stepId: string): { execution: Execution; step: ExecutionStep } | null {
    const execution = executionOf(loopId);
    const step = execution?.steps.find((s) => s.id === stepId);
    return execution && step ? { execution, step } : null;
  }

  function newStep(executionId: string, info: ToolUseInfo, withExtras: boolean): ExecutionStep {
    const { toolName, toolInput } = info;
    const type = classifyTool(toolName);
    const step: ExecutionStep = {
      id: generateId(),
      executionId,
      type,
      label: stepLabel(toolName, toolInput, language),
      status: "running",
      toolName,
      toolInput,
      source: info.source ?? defaultSource(toolName),
      detailBlocks: [],
      startTime: Date.now(),
    };
    const detail = stepDetail(toolName, toolInput);
    if (detail !== undefined) step.detail = detail;
    if (type === "delegate") {
      const agentName = inputText(toolInput, "agent_name");
      if (agentName !== "") step.agentName = agentName;
    }
    if (withExtras) {
      const skillName = info.skillName ?? (toolName === "use_skill" ? inputText(toolInput, "skill_name") : "");
      if (skillName !== "") step.skillName = skillName;
      const mcpServer = info.mcpServer ?? splitMcpName(toolName)?.server;
      if (mcpServer) step.mcpServer = mcpServer;
      const script = scriptBlockFor(step.id, toolName, toolInput, language);
      if (script) step.detailBlocks.push(script);
    }
    return step;
  }

  function stepEnd(loopId: string, stepId: string, result: string, resultContent?: ToolResultBlock[]): void {
    const found = findStep(loopId, stepId);
    if (!found) return;
    const { execution, step } = found;
    store().setStepResult(execution.id, stepId, result);
    for (const block of resultBlocks(step, result, resultContent, texts)) {
      store().addDetailBlock(execution.id, stepId, block);
    }
    addScratchpadEntry(execution, step, result);
    const context: ToolCallContext = { name: step.toolName, input: step.toolInput, result };
    if (resultContent) context.resultContent = resultContent;
    deps.appendToolCallContext?.(loopId, context);
  }

  /** A call the user declined: no result blocks, but the model is told, as for any result. */
  function stepCancelled(loopId: string, stepId: string, result: string): void {
    const found = findStep(loopId, stepId);
    if (!found) return;
    const { execution, step } = found;
    store().setStepCancelled(execution.id, stepId, result);
    deps.appendToolCallContext?.(loopId, { name: step.toolName, input: step.toolInput, result });
  }

  function stepError(loopId: string, stepId: string, error: string): void {
    const found = findStep(loopId, stepId);
    if (!found) return;
    const { execution, step } = found;
    store().setStepError(execution.id, stepId, error);
    store().addDetailBlock(execution.id, stepId, {
      id: `${stepId}-error`,
      stepId,
      type: "error",
      label: texts.error,
      content: error,
      isTruncated: false,
      isExpanded: true,
    });
    deps.appendToolCallContext?.(loopId, { name: step.toolName, input: step.toolInput, result: isErrorResult(error) ? error : `Error: ${error}` });
  }

  return {
    route(event) {
      switch (event.type) {
        case "step-end":
          stepEnd(event.loopId, event.stepId, event.result, event.resultContent);
          break;
        case "step-error":
          stepError(event.loopId, event.stepId, event.error);
          break;
        case "step-cancelled":
          stepCancelled(event.loopId, event.stepId, event.result);
          break;
        case "done": {
          const execution = executionOf(event.loopId);
          if (execution) store().completeExecution(execution.id);
          break;
        }
        case "error": {
          const execution = executionOf(event.loopId);
          if (execution) store().errorExecution(execution.id, event.error);
          break;
        }
      }
    },

    createStepForToolUse(loopId, info) {
      const execution = executionOf(loopId);
      if (!execution) return null;
      const step = newStep(execution.id, info, true);
      store().addStep(execution.id, step);
      return step.id;
    },

    addChildStepToDelegate(loopId, parentStepId, info) {
      const found = findStep(loopId, parentStepId);
      if (!found) return null;
      const child = newStep(found.execution.id, info, false);
      store().addChildStep(found.execution.id, parentStepId, child);
      return child.id;
    },

    completeChildStep(loopId, parentStepId, childStepId, result, isError) {
      const execution = executionOf(loopId);
      if (execution) store().updateChildStep(execution.id, parentStepId, childStepId, result, isError);
    },

    getCurrentStepId(loopId) {
      return executionOf(loopId)?.steps.find((step) => step.status === "running")?.id ?? null;
    },
  };
}
