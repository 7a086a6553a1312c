// The executions of the runs in progress, in memory only: a run's steps are
// saved as a compact snapshot on its last assistant message when it ends,
// and the live record is evicted after that.

import { extractOperatedFiles } from "../../base/operatedFiles";
import type { StepFile } from "../../conversations/records";
import { create } from "zustand";
import { immer } from "zustand/middleware/immer";
import { connectChatStore } from "../../conversations/chatStoreLinks";
import { generateId } from "../../base/ids";
import type { DetailBlock, Execution, ExecutionStep, PlannedStep, PlannedStepStatus } from "./types";

export interface ExecutionState {
  executions: Record<string, Execution>;
  /** The execution created last. */
  activeExecutionId: string | null;
  /** Loop id -> execution id. */
  loopIdIndex: Record<string, string>;

  createExecution(conversationId: string, loopId: string): Execution;
  completeExecution(id: string): void;
  errorExecution(id: string, error: string): void;
  cancelExecution(id: string): void;
  addStep(id: string, step: ExecutionStep): void;
  setStepResult(id: string, stepId: string, result: string): void;
  setStepError(id: string, stepId: string, error: string): void;
  setStepCancelled(id: string, stepId: string, result: string): void;
  setStepAwaitingApproval(id: string, stepId: string, waiting: boolean): void;
  addChildStep(id: string, parentStepId: string, step: ExecutionStep): void;
  updateChildStep(id: string, parentStepId: string, childId: string, result: string, isError: boolean): void;
  addDetailBlock(id: string, stepId: string, block: DetailBlock): void;
  toggleDetailExpanded(id: string, stepId: string, blockId: string): void;
  setPlannedSteps(id: string, steps: PlannedStep[]): void;
  updatePlannedStepStatus(id: string, index: number, status: PlannedStepStatus): void;
  linkPlannedStep(id: string, index: number, stepId: string): void;
  getExecutionByLoopId(loopId: string): Execution | undefined;
  clearConversation(conversationId: string): void;
  evictExecution(id: string): void;
}

/** Ends a step now: endTime, and the duration in seconds when it has a start. */
/** The files one finished call created, modified or deleted, read as the operated files list reads it. */
export function stepFiles(toolName: string, toolInput: Record<string, unknown>, result: string): StepFile[] {
  return extractOperatedFiles([{ name: toolName, input: toolInput, result }], { mode: "file-ops" }).flatMap((file) =>
    file.operation === "read" ? [] : [{ path: file.path, operation: file.operation }],
  );
}

function finishStep(step: ExecutionStep): void {
  step.endTime = Date.now();
  if (step.startTime !== undefined) step.duration = (step.endTime - step.startTime) / 1000;
}

function end(execution: Execution | undefined, status: Execution["status"]): void {
  if (!execution) return;
  execution.status = status;
  execution.endTime = Date.now();
}

export const useExecutionStore = create<ExecutionState>()(
  immer((set, get) => {
    /** Runs `change` on the step when the execution and the step exist. */
    const onStep = (id: string, stepId: string, change: (step: ExecutionStep) => void) =>
      set((state) => {
        const step = state.executions[id]?.steps.find((s) => s.id === stepId);
        if (step) change(step);
      });

    return {
      executions: {},
      activeExecutionId: null,
      loopIdIndex: {},

      createExecution(conversationId, loopId) {
        const execution: Execution = {
          id: generateId(),
          conversationId,
          loopId,
          status: "running",
          startTime: Date.now(),
          plannedSteps: [],
          steps: [],
        };
        set((state) => {
          state.executions[execution.id] = execution;
          state.activeExecutionId = execution.id;
          state.loopIdIndex[loopId] = execution.id;
        });
        return get().executions[execution.id];
      },

      completeExecution: (id) =>
        set((state) => {
          const execution = state.executions[id];
          if (!execution) return;
          end(execution, "completed");
          for (const planned of execution.plannedSteps) {
            if (planned.status === "running") planned.status = "completed";
          }
          // A finished run that got through part of its plan got through all of it.
          if (execution.plannedSteps.some((planned) => planned.status === "completed")) {
            for (const planned of execution.plannedSteps) {
              if (planned.status === "pending") planned.status = "completed";
            }
          }
        }),

      errorExecution: (id) => set((state) => end(state.executions[id], "error")),

      cancelExecution: (id) => set((state) => end(state.executions[id], "cancelled")),

      addStep: (id, step) =>
        set((state) => {
          state.executions[id]?.steps.push(step);
        }),

      setStepResult: (id, stepId, result) =>
        onStep(id, stepId, (step) => {
          step.toolResult = result;
          step.status = "completed";
          const files = stepFiles(step.toolName, step.toolInput, result);
          if (files.length > 0) step.files = files;
          finishStep(step);
        }),

      setStepError: (id, stepId, error) =>
        onStep(id, stepId, (step) => {
          step.errorMessage = error;
          step.status = "error";
          finishStep(step);
        }),

      setStepCancelled: (id, stepId, result) =>
        onStep(id, stepId, (step) => {
          step.toolResult = result;
          step.status = "cancelled";
          delete step.awaitingApproval;
          finishStep(step);
        }),

      setStepAwaitingApproval: (id, stepId, waiting) =>
        onStep(id, stepId, (step) => {
          if (waiting) step.awaitingApproval = true;
          else delete step.awaitingApproval;
        }),

      addChildStep: (id, parentStepId, child) =>
        onStep(id, parentStepId, (step) => {
          (step.childSteps ??= []).push(child);
        }),

      updateChildStep: (id, parentStepId, childId, result, isError) =>
        onStep(id, parentStepId, (step) => {
          const child = step.childSteps?.find((c) => c.id === childId);
          if (!child) return;
          child.toolResult = result;
          if (isError) {
            child.status = "error";
            child.errorMessage = result;
          } else {
            child.status = "completed";
          }
          finishStep(child);
        }),

      addDetailBlock: (id, stepId, block) => onStep(id, stepId, (step) => void step.detailBlocks.push(block)),

      toggleDetailExpanded: (id, stepId, blockId) =>
        onStep(id, stepId, (step) => {
          const block = step.detailBlocks.find((b) => b.id === blockId);
          if (block) block.isExpanded = !block.isExpanded;
        }),

      setPlannedSteps: (id, steps) =>
        set((state) => {
          const execution = state.executions[id];
          if (!execution) return;
          // Once the plan is being carried out, a second announcement does not replace it.
          if (execution.plannedSteps.some((planned) => planned.status !== "pending")) return;
          execution.plannedSteps = steps;
        }),

      updatePlannedStepStatus: (id, index, status) =>
        set((state) => {
          const planned = state.executions[id]?.plannedSteps.find((p) => p.index === index);
          if (planned) planned.status = status;
        }),

      linkPlannedStep: (id, index, stepId) =>
        set((state) => {
          const planned = state.executions[id]?.plannedSteps.find((p) => p.index === index);
          if (!planned) return;
          planned.linkedStepId = stepId;
          planned.status = "running";
        }),

      getExecutionByLoopId(loopId) {
        const { loopIdIndex, executions } = get();
        const id = loopIdIndex[loopId];
        return id === undefined ? undefined : executions[id];
      },

      clearConversation: (conversationId) =>
        set((state) => {
          for (const [id, execution] of Object.entries(state.executions)) {
            if (execution.conversationId !== conversationId) continue;
            delete state.executions[id];
            if (state.loopIdIndex[execution.loopId] === id) delete state.loopIdIndex[execution.loopId];
            if (state.activeExecutionId === id) state.activeExecutionId = null;
          }
        }),

      evictExecution: (id) =>
        set((state) => {
          const execution = state.executions[id];
          if (!execution || execution.status === "running") return;
          // Earlier ended runs of the conversation go: only the last run's plan is kept.
          for (const [otherId, other] of Object.entries(state.executions)) {
            if (otherId === id || other.conversationId !== execution.conversationId || other.status === "running") continue;
            if (other.startTime > execution.startTime) continue;
            delete state.executions[otherId];
            if (state.loopIdIndex[other.loopId] === otherId) delete state.loopIdIndex[other.loopId];
            if (state.activeExecutionId === otherId) state.activeExecutionId = null;
          }
          if (execution.plannedSteps.length > 0) {
            // The progress section shows the plan of the last run after it ends; its steps live on in the message's snapshot.
            execution.steps = [];
            return;
          }
          delete state.executions[id];
          if (state.loopIdIndex[execution.loopId] === id) delete state.loopIdIndex[execution.loopId];
          if (state.activeExecutionId === id) state.activeExecutionId = null;
        }),
    };
  }),
);

// A deleted conversation takes its executions with it.
connectChatStore({ clearExecutions: (conversationId) => useExecutionStore.getState().clearConversation(conversationId) });
