// The compact copy of a run's steps kept on its last assistant message, so
// the progress view can be rebuilt once the live execution is gone.

import type { DetailBlockSnapshot, ExecutionStepSnapshot } from "../../conversations/records";
import type { DetailBlock, ExecutionStep, StepType } from "./types";

const SNAPSHOT_CONTENT_CHARS = 500;

function snapshotBlock(block: DetailBlock): DetailBlockSnapshot {
  const snapshot: DetailBlockSnapshot = { id: block.id, title: block.label, type: block.type };
  if (block.content !== "") {
    snapshot.content =
      block.content.length > SNAPSHOT_CONTENT_CHARS ? `${block.content.slice(0, SNAPSHOT_CONTENT_CHARS)}...` : block.content;
  }
  return snapshot;
}

/** A step still running when its run ended counts as completed; errors and declined calls keep their state. */
export function snapshotExecutionSteps(steps: readonly ExecutionStep[]): ExecutionStepSnapshot[] {
  return steps.map((step) => {
    const snapshot: ExecutionStepSnapshot = {
      id: step.id,
      type: step.type,
      label: step.label,
      status: step.status === "error" || step.status === "cancelled" ? step.status : "completed",
      toolName: step.toolName,
    };
    if (step.duration !== undefined) snapshot.duration = step.duration;
    if (step.status === "cancelled" && step.toolResult !== undefined) snapshot.toolResult = step.toolResult.slice(0, SNAPSHOT_CONTENT_CHARS);
    if (step.agentName !== undefined) snapshot.agentName = step.agentName;
    if (step.files) snapshot.files = step.files.map((file) => ({ ...file }));
    if (step.childSteps && step.childSteps.length > 0) snapshot.childSteps = snapshotExecutionSteps(step.childSteps);
    if (step.detailBlocks.length > 0) snapshot.detailBlocks = step.detailBlocks.map(snapshotBlock);
    return snapshot;
  });
}

export function restoreExecutionSteps(snapshots: readonly ExecutionStepSnapshot[]): ExecutionStep[] {
  return snapshots.map((snapshot) => {
    const step: ExecutionStep = {
      id: snapshot.id,
      executionId: "",
      type: snapshot.type as StepType,
      label: snapshot.label,
      status: snapshot.status,
      toolName: snapshot.toolName,
      toolInput: {},
      source: "agent",
      detailBlocks: (snapshot.detailBlocks ?? [])
        .filter((block): block is DetailBlockSnapshot & { content: string } => !!block.content)
        .map((block) => ({
          id: block.id,
          stepId: snapshot.id,
          type: block.type as DetailBlock["type"],
          label: block.title,
          content: block.content,
          isTruncated: block.content.endsWith("..."),
          isExpanded: false,
        })),
    };
    if (snapshot.duration !== undefined) step.duration = snapshot.duration;
    if (snapshot.toolResult !== undefined) step.toolResult = snapshot.toolResult;
    if (snapshot.agentName !== undefined) step.agentName = snapshot.agentName;
    if (snapshot.files) step.files = snapshot.files.map((file) => ({ ...file }));
    if (snapshot.childSteps) step.childSteps = restoreExecutionSteps(snapshot.childSteps);
    return step;
  });
}
