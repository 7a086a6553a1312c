// The live record of a run as the progress views show it: the plan the model
// announced, one step per tool call with its detail blocks, and the child
// steps of a delegated agent.

import type { ToolResultBlock } from "../../conversations/records";

import type { StepFile } from "../../conversations/records";

export type ExecutionStatus = "running" | "completed" | "error" | "cancelled";
export type PlannedStepStatus = "pending" | "running" | "completed" | "error";
/** "cancelled": the user declined the call when asked, so it never ran. */
export type StepStatus = "running" | "completed" | "error" | "cancelled";

export type StepType =
  | "file-read"
  | "file-write"
  | "file-create"
  | "command"
  | "search"
  | "skill"
  | "delegate"
  | "mcp"
  | "tool";

export type StepSource = "agent" | "skill" | "mcp";

export type DetailBlockType = "script" | "result" | "error" | "list" | "json" | "image";

export interface ParsedListItem {
  title: string;
  url: string;
  description: string;
}

export interface DetailBlock {
  /** The step id followed by "-script", "-result", "-error" or "-image". */
  id: string;
  stepId: string;
  type: DetailBlockType;
  label: string;
  content: string;
  language?: string;
  parsedItems?: ParsedListItem[];
  isTruncated: boolean;
  fullContentLength?: number;
  isExpanded: boolean;
  imageData?: { mediaType: string; base64: string };
}

export interface ExecutionStep {
  id: string;
  /** Empty in a step restored from a snapshot. */
  executionId: string;
  type: StepType;
  label: string;
  detail?: string;
  status: StepStatus;
  toolName: string;
  toolInput: Record<string, unknown>;
  source: StepSource;
  skillName?: string;
  mcpServer?: string;
  agentName?: string;
  detailBlocks: DetailBlock[];
  startTime?: number;
  endTime?: number;
  /** Seconds. */
  duration?: number;
  toolResult?: string;
  errorMessage?: string;
  childSteps?: ExecutionStep[];
  /** A confirmation or permission dialog for this call waits for the user. */
  awaitingApproval?: boolean;
  /** What the finished call did to files: read from its input and result when it completed. */
  files?: StepFile[];
}

export interface PlannedStep {
  /** 1-based. */
  index: number;
  description: string;
  status: PlannedStepStatus;
  linkedStepId?: string;
}

export interface Execution {
  id: string;
  conversationId: string;
  loopId: string;
  status: ExecutionStatus;
  startTime: number;
  endTime?: number;
  plannedSteps: PlannedStep[];
  steps: ExecutionStep[];
}

/** The events of a run that the router turns into step results. */
export type ExecutionEvent =
  | { type: "step-end"; loopId: string; stepId: string; result: string; resultContent?: ToolResultBlock[] }
  | { type: "step-error"; loopId: string; stepId: string; error: string }
  /** The user declined the call; `result` is what the model is told. */
  | { type: "step-cancelled"; loopId: string; stepId: string; result: string }
  | { type: "done"; loopId: string; reason: string }
  | { type: "error"; loopId: string; error: string };
