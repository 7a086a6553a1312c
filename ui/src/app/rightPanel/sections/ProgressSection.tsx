// The plan of the task that the agent runs, or last ran, in the active
// conversation: one row per planned step with its status.

import { Check, ListChecks, Loader2, X } from "lucide-react";
import { useChatStore } from "../../../conversations/chatStore";
import { useExecutionStore, type Execution, type PlannedStep } from "../../../agent/execution";
import { useI18n } from "../../../settings/i18n";
import { cn } from "../../../components/cn";
import { petPoseImages } from "../../../components/mascot";
import { FoldingSection } from "./SectionHeader";

const NO_STEPS: readonly PlannedStep[] = [];

/** The planned steps of the conversation's latest execution (the first met on equal start times). */
export function latestPlan(executions: Readonly<Record<string, Execution>>, conversationId: string | null): readonly PlannedStep[] {
  if (!conversationId) return NO_STEPS;
  let latest: Execution | null = null;
  for (const execution of Object.values(executions)) {
    if (execution.conversationId !== conversationId) continue;
    if (!latest || execution.startTime > latest.startTime) latest = execution;
  }
  return latest?.plannedSteps ?? NO_STEPS;
}

function StepMark({ status }: { status: PlannedStep["status"] }) {
  const box = "flex size-5 shrink-0 items-center justify-center rounded-full";
  switch (status) {
    case "completed":
      return (
        <span className={cn(box, "bg-tarvolen-clay")}>
          <Check className="size-3 text-white" strokeWidth={3} />
        </span>
      );
    case "running":
      return (
        <span className={cn(box, "border-2 border-tarvolen-clay")}>
          <Loader2 className="size-3 animate-spin text-tarvolen-clay" />
        </span>
      );
    case "error":
      return (
        <span className={cn(box, "bg-red-500")}>
          <X className="size-3 text-white" strokeWidth={3} />
        </span>
      );
    default:
      return (
        <span className={cn(box, "border-2 border-tarvolen-border")}>
          <span className="size-1.5 rounded-full bg-tarvolen-text-placeholder" />
        </span>
      );
  }
}

const DESCRIPTION_COLOURS: Record<PlannedStep["status"], string> = {
  completed: "text-tarvolen-text-tertiary",
  running: "text-tarvolen-text-primary",
  error: "text-red-600",
  pending: "text-tarvolen-text-muted",
};

export function ProgressSection() {
  const { t } = useI18n();
  const conversationId = useChatStore((state) => state.activeConversationId);
  const executions = useExecutionStore((state) => state.executions);
  const steps = latestPlan(executions, conversationId);
  const done = steps.filter((step) => step.status === "completed").length;

  return (
    <FoldingSection
      testId="progress-section"
      toggleTestId="progress-toggle"
      icon={ListChecks}
      title={t.panel.progress}
      extra={
        steps.length > 0 && (
          <span data-testid="progress-count" className="text-[12px] text-tarvolen-text-muted">
            {done}/{steps.length}
          </span>
        )
      }
    >
      {steps.length > 0 ? (
        <ol className="m-0 flex list-none flex-col gap-2 p-0">
          {steps.map((step) => (
            <li key={step.index} data-testid="progress-step" data-status={step.status} className="flex items-start gap-2.5">
              <StepMark status={step.status} />
              <span className={cn("min-w-0 text-[13px] leading-6 break-words", DESCRIPTION_COLOURS[step.status] ?? DESCRIPTION_COLOURS.pending)}>
                {step.description}
              </span>
            </li>
          ))}
        </ol>
      ) : (
        <div className="flex flex-col items-center gap-2 py-4">
          <img src={petPoseImages.working} alt="" className="size-16 opacity-90" draggable={false} />
          <span className="text-[12px] text-tarvolen-text-muted">{t.panel.progressEmptyHint}</span>
        </div>
      )}
    </FoldingSection>
  );
}
