// Cards the agent's skill tools attach to their calls: a proposal to save a
// skill (accept, reject, never this kind, later), a patched or deleted
// skill, and the grouped notes of the edits made to one skill in a turn.

import { ChevronDown, ChevronRight, Lightbulb, Wrench } from "lucide-react";
import { useState } from "react";
import { useChatStore } from "../../../conversations/chatStore";
import type { NoticeCardAction, ToolCallRecord } from "../../../conversations/records";
import { useSettingsStore } from "../../../settings";
import { useI18n } from "../../../settings/i18n";
import { MarkdownContent } from "../../../preview/markdown";
import { Button } from "../../../components/Button";
import { addToast } from "../../../base/toastStore";
import { useSkillDraftsStore } from "../../../skills/drafts/draftsStore";

export interface SkillProposal {
  skillName: string;
  description: string;
  triggerReason: string;
  fullContent: string;
  workspacePath: string | null;
}

export type NoticeCard =
  | { type: "skill-proposal"; skillProposal: SkillProposal }
  | { type: "skill-patched"; skillPatched: { skillName: string; summary?: string } }
  | { type: "skill-deleted"; skillDeleted: { skillName: string; rescuable: boolean } };

/** A tool call's notice card when it has a shape the cards know; else null. */
export function readNoticeCard(value: unknown): NoticeCard | null {
  if (typeof value !== "object" || value === null) return null;
  const card = value as Record<string, unknown>;
  const part = (key: string) => (typeof card[key] === "object" && card[key] !== null ? (card[key] as Record<string, unknown>) : null);
  const name = (p: Record<string, unknown> | null) => (p && typeof p.skillName === "string" ? p.skillName : null);
  if (card.type === "skill-proposal" && name(part("skillProposal"))) return card as NoticeCard;
  if (card.type === "skill-patched" && name(part("skillPatched"))) return card as NoticeCard;
  if (card.type === "skill-deleted" && name(part("skillDeleted"))) return card as NoticeCard;
  return null;
}

const pad = (n: number) => String(n).padStart(2, "0");

/** The feedback memory written when the user asks never to be offered this kind of skill again. */
export function categoryFeedbackMemory(proposal: SkillProposal, now: Date = new Date()) {
  const date = `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`;
  const name = `"${proposal.skillName}"`;
  return {
    name: `不要主动为类似 ${name} 的任务建议 skill`,
    description: `用户拒绝了 skill 提议 ${name}，并选择「这类别再提议」。`,
    type: "feedback" as const,
    source: "agent_explicit" as const,
    workspacePath: proposal.workspacePath,
    content: [
      `规则：遇到类似${name}（${proposal.description}）的任务时，不主动调用 skill_manage(create, agent_proposed=true)。`,
      "",
      `**Why:** 用户 ${date} 拒绝了该类提议并标记"同类不再提议"。`,
      "",
      "**How to apply:** 识别到类似模式时，直接完成任务，不提议创建 skill。用户若真需要再明说。",
    ].join("\n"),
  };
}

const CARD = "max-w-[560px] rounded-xl border border-tarvolen-border bg-white px-3.5 py-3 text-[13px] text-tarvolen-text-secondary";

function OneLine({ label, name, rest }: { label: string; name: string; rest?: string }) {
  return (
    <div data-testid="skill-card-line" className="flex max-w-[560px] items-center gap-1.5 text-[12.5px] text-tarvolen-text-tertiary">
      <Wrench className="size-3.5 shrink-0 text-tarvolen-text-muted" />
      <span>{label}</span>
      <span className="font-medium text-tarvolen-text-primary">{name}</span>
      {rest && <span className="truncate">— {rest}</span>}
    </div>
  );
}

export interface SkillProposalCardProps {
  conversationId: string;
  messageId: string;
  toolCallId: string;
  card: NoticeCard;
  action?: NoticeCardAction;
}

export function SkillProposalCard({ conversationId, messageId, toolCallId, card, action }: SkillProposalCardProps) {
  const { t } = useI18n();
  const tb = t.toolbox;
  const drafts = useSkillDraftsStore();
  const onboarded = useSettingsStore((state) => state.soul.draftsOnboardingShown);
  const [busy, setBusy] = useState(false);
  const [expanded, setExpanded] = useState(false);

  if (card.type === "skill-patched") {
    return <OneLine label={tb.skillPatchedCardLabel} name={card.skillPatched.skillName} rest={card.skillPatched.summary} />;
  }
  if (card.type === "skill-deleted") {
    const d = card.skillDeleted;
    return <OneLine label={tb.skillDeletedCardLabel} name={d.skillName} rest={d.rescuable ? tb.skillDeletedCardRescuable : tb.skillDeletedCardPermanent} />;
  }

  const proposal = card.skillProposal;
  const settle = (next: NoticeCardAction) =>
    useChatStore.getState().setToolCallNoticeCardAction(conversationId, messageId, toolCallId, next);
  const openSkills = (search?: string) => {
    const settings = useSettingsStore.getState();
    settings.openToolbox("skills");
    if (search !== undefined) settings.setToolboxSearchQuery(search);
  };

  if (action) {
    const state = {
      accepted: tb.skillProposalCardAccepted,
      rejected: tb.skillProposalCardRejected,
      "rejected-category": tb.skillProposalCardRejectedCategory,
      deferred: tb.skillProposalCardDeferred,
    }[action];
    const line = (
      <>
        <Lightbulb className="size-3.5 shrink-0 text-tarvolen-clay" />
        <span className="font-medium text-tarvolen-text-primary">{proposal.skillName}</span>
        <span>— {state}</span>
      </>
    );
    if (action === "accepted") {
      return (
        <button
          type="button"
          data-testid="skill-proposal-settled"
          onClick={() => openSkills(proposal.skillName)}
          className="flex max-w-[560px] items-center gap-1.5 text-left text-[12.5px] text-tarvolen-text-tertiary transition-colors hover:text-tarvolen-clay"
        >
          {line}
          <span className="ml-1 text-tarvolen-clay">{tb.skillProposalCardJump}</span>
        </button>
      );
    }
    return (
      <div data-testid="skill-proposal-settled" className="flex max-w-[560px] items-center gap-1.5 text-[12.5px] text-tarvolen-text-tertiary">
        {line}
      </div>
    );
  }

  const draftGone =
    drafts.lastRefreshedAt !== null && !drafts.isLoading && !drafts.drafts.some((draft) => draft.skillName === proposal.skillName);
  if (draftGone) {
    return (
      <div data-testid="skill-proposal-missing" className="flex max-w-[560px] items-center gap-1.5 text-[12.5px] text-tarvolen-text-muted">
        <Lightbulb className="size-3.5 shrink-0" />
        <span className="font-medium">{proposal.skillName}</span>
        <span>— {tb.skillProposalCardMissing}</span>
      </div>
    );
  }

  if (!onboarded) {
    return (
      <div data-testid="skill-proposal-gate" className={CARD}>
        <div className="font-medium text-tarvolen-text-primary">{proposal.skillName}</div>
        <div className="mt-0.5 text-[12.5px] text-tarvolen-text-tertiary">{proposal.description}</div>
        <p className="mt-2 mb-0 text-[12.5px]">{tb.skillProposalCardOnboardGate}</p>
        <Button size="sm" className="mt-2.5" onClick={() => openSkills()}>
          {tb.skillProposalCardOnboardGateAction}
        </Button>
      </div>
    );
  }

  const run = async (work: () => Promise<void>) => {
    setBusy(true);
    try {
      await work();
    } finally {
      setBusy(false);
    }
  };
  const store = () => useSkillDraftsStore.getState();

  const accept = () =>
    run(async () => {
      const answer = await store().acceptDraft(proposal.skillName, proposal.workspacePath);
      if (!answer.ok) {
        addToast({ type: "error", title: tb.draftsAcceptError, message: answer.error });
        return;
      }
      settle("accepted");
    });

  const reject = (category: boolean) =>
    run(async () => {
      const answer = await store().rejectDraft(proposal.skillName, category ? { category: true } : undefined, proposal.workspacePath);
      if (!answer.ok) {
        addToast({ type: "error", title: tb.draftsRejectError, message: answer.error });
        return;
      }
      if (category) {
        try {
          // The memory writer (and its content scanner) loads when a proposal is first answered.
          const { writeMemory } = await import("../../../conversations/memory/write");
          await writeMemory(categoryFeedbackMemory(proposal));
        } catch (reason) {
          console.error("[SkillProposalCard] feedback memory write failed:", reason);
        }
      }
      settle(category ? "rejected-category" : "rejected");
    });

  return (
    <div data-testid="skill-proposal-card" className={CARD}>
      <div className="text-[12px] font-medium text-tarvolen-clay">{tb.skillProposalCardTitle}</div>
      <div className="mt-1 font-medium text-tarvolen-text-primary">{proposal.skillName}</div>
      <div className="mt-0.5 text-[12.5px] text-tarvolen-text-tertiary">{proposal.description}</div>
      <div className="mt-2 text-[12.5px]">
        <span className="text-tarvolen-text-muted">{tb.skillProposalCardWhy}：</span>
        {proposal.triggerReason}
      </div>
      <button
        type="button"
        onClick={() => setExpanded(!expanded)}
        className="mt-2 flex items-center gap-1 text-[12px] text-tarvolen-text-muted transition-colors hover:text-tarvolen-text-primary"
      >
        {expanded ? <ChevronDown className="size-3" /> : <ChevronRight className="size-3" />}
        {expanded ? tb.skillProposalCardCollapse : tb.skillProposalCardExpand}
      </button>
      {expanded && (
        <div className="mt-1.5 max-h-80 overflow-y-auto rounded-lg bg-tarvolen-bg-subtle px-3 py-1">
          <MarkdownContent content={proposal.fullContent} />
        </div>
      )}
      <div className="mt-3 flex flex-wrap gap-2">
        <Button size="sm" disabled={busy} onClick={() => void accept()} data-testid="skill-proposal-accept">
          {tb.skillProposalCardAccept}
        </Button>
        <Button size="sm" variant="outline" disabled={busy} onClick={() => void reject(false)} data-testid="skill-proposal-reject">
          {tb.skillProposalCardReject}
        </Button>
        <Button size="sm" variant="outline" disabled={busy} onClick={() => void reject(true)} data-testid="skill-proposal-reject-category">
          {tb.skillProposalCardRejectCategory}
        </Button>
        <Button size="sm" variant="ghost" disabled={busy} onClick={() => settle("deferred")} data-testid="skill-proposal-defer">
          {tb.skillProposalCardDefer}
        </Button>
      </div>
    </div>
  );
}

/** The "message" member of a JSON result, or null. */
function resultMessage(result: string | undefined): string | null {
  if (!result) return null;
  try {
    const parsed: unknown = JSON.parse(result);
    if (typeof parsed === "object" && parsed !== null && typeof (parsed as { message?: unknown }).message === "string") {
      return (parsed as { message: string }).message;
    }
  } catch {
    // not JSON
  }
  return null;
}

export function SkillPatchCard({ skillName, toolCalls }: { skillName: string; toolCalls: readonly ToolCallRecord[] }) {
  const { t, plural } = useI18n();
  const [open, setOpen] = useState(false);
  const lines = toolCalls.map((call) => resultMessage(call.result)).filter((line): line is string => line !== null);
  return (
    <div data-testid="skill-patch-card" className="max-w-[560px] text-[12.5px] text-tarvolen-text-tertiary">
      <button type="button" onClick={() => setOpen(!open)} className="flex items-center gap-1.5 transition-colors hover:text-tarvolen-text-primary">
        <Wrench className="size-3.5 shrink-0 text-tarvolen-text-muted" />
        <span>{t.toolbox.skillPatchGroupLabel}</span>
        <span className="font-medium text-tarvolen-text-primary">{skillName}</span>
        <span>{plural(t.toolbox.skillPatchCount, toolCalls.length, { count: toolCalls.length })}</span>
        {open ? <ChevronDown className="size-3" /> : <ChevronRight className="size-3" />}
      </button>
      {open && lines.length > 0 && (
        <ul className="m-0 mt-1 list-disc space-y-0.5 pl-9">
          {lines.map((line, index) => (
            <li key={index}>{line}</li>
          ))}
        </ul>
      )}
    </div>
  );
}
