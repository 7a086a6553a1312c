// The drafts the agent proposed: accept or reject each, or all at once; the
// first time, a choice of how proactive the agent should be instead.

import { useState } from "react";
import { Check, Trash2, X } from "lucide-react";
import { addToast } from "../../../base/toastStore";
import { Button } from "../../../components/Button";
import { ConfirmDialog } from "../../../components/ConfirmDialog";
import { formatMessage, useI18n, useSettingsStore, type Proactivity } from "../../../settings";
import { useSkillDraftsStore } from "../../../skills/drafts/draftsStore";
import type { SkillDraft } from "../../../skills/drafts/skillDrafts";
import { ProactivityChoices } from "../../settings-view/memory/ProactivityChoices";

/** Asking first from this many drafts on. */
const CONFIRM_FROM = 5;

/** A span of time in English units whatever the language: "45 seconds", "1 minute", "3 hours", "2 days". */
export function draftSpan(ms: number): string {
  const seconds = Math.abs(ms) / 1000;
  const [value, unit] =
    seconds < 60 ? [seconds, "second"] : seconds < 3600 ? [seconds / 60, "minute"] : seconds < 86_400 ? [seconds / 3600, "hour"] : [seconds / 86_400, "day"];
  const n = Math.round(value);
  return `${n} ${unit}${n === 1 ? "" : "s"}`;
}

function Onboarding() {
  const { t } = useI18n();
  const tb = t.toolbox;
  const current = useSettingsStore((s) => s.soul.proactivity);
  const [chosen, setChosen] = useState<Proactivity>(current);
  return (
    <div data-testid="drafts-onboarding" className="mx-1 my-2 flex flex-col gap-2 rounded-lg border border-tarvolen-border p-3">
      <div className="text-[13px] font-medium text-tarvolen-text-primary">{tb.draftsOnboardTitle}</div>
      <p className="m-0 text-[12px] leading-relaxed text-tarvolen-text-muted">{tb.draftsOnboardBody}</p>
      <ProactivityChoices className="sm:grid-cols-1" label={tb.draftsOnboardTitle} testIdPrefix="drafts-proactivity" value={chosen} onChange={setChosen} />
      <Button
        size="sm"
        data-testid="drafts-onboarding-confirm"
        onClick={() => {
          const settings = useSettingsStore.getState();
          settings.setProactivity(chosen);
          settings.setDraftsOnboardingShown(true);
        }}
      >
        {tb.draftsOnboardConfirm}
      </Button>
    </div>
  );
}

function DraftRow({ draft, now }: { draft: SkillDraft; now: number }) {
  const { t } = useI18n();
  const tb = t.toolbox;
  const [busy, setBusy] = useState(false);
  const expired = draft.expiresAt <= now;
  const act = async (accept: boolean) => {
    setBusy(true);
    const store = useSkillDraftsStore.getState();
    const result = accept ? await store.acceptDraft(draft.skillName) : await store.rejectDraft(draft.skillName);
    if (!result.ok) addToast({ type: "error", title: accept ? tb.draftsAcceptError : tb.draftsRejectError, message: result.error });
    setBusy(false);
  };
  return (
    <div data-testid={`draft-row-${draft.skillName}`} className="flex items-start gap-2 rounded-lg px-3 py-2 hover:bg-tarvolen-bg-muted">
      <div className="min-w-0 flex-1">
        <div className="truncate text-[13px] text-tarvolen-text-primary">{draft.skillName}</div>
        {draft.triggerReason && (
          <div className="mt-0.5 line-clamp-2 text-[12px] text-tarvolen-text-muted">
            {tb.draftsTriggerReason}: {draft.triggerReason}
          </div>
        )}
        <div className="mt-0.5 text-[11px] text-tarvolen-text-muted">
          {formatMessage(tb.draftsCreatedAgo, { when: draftSpan(now - draft.createdAt) })} ·{" "}
          {expired ? <span className="text-tarvolen-danger">{tb.draftsExpired}</span> : formatMessage(tb.draftsExpiresIn, { when: draftSpan(draft.expiresAt - now) })}
        </div>
      </div>
      <Button size="icon-xs" variant="ghost" aria-label={tb.draftsAccept} title={tb.draftsAccept} disabled={busy} onClick={() => void act(true)} data-testid="draft-accept">
        <Check />
      </Button>
      <Button size="icon-xs" variant="ghost" aria-label={tb.draftsReject} title={tb.draftsReject} disabled={busy} onClick={() => void act(false)} data-testid="draft-reject">
        {expired ? <Trash2 /> : <X />}
      </Button>
    </div>
  );
}

export function SkillDraftsPanel() {
  const { t } = useI18n();
  const tb = t.toolbox;
  const drafts = useSkillDraftsStore((s) => s.drafts);
  const onboarded = useSettingsStore((s) => s.soul.draftsOnboardingShown);
  const [asking, setAsking] = useState<"accept" | "reject" | null>(null);
  const [busy, setBusy] = useState(false);
  if (drafts.length === 0) return null;
  if (!onboarded) return <Onboarding />;

  const runAll = async (accept: boolean) => {
    setAsking(null);
    setBusy(true);
    const store = useSkillDraftsStore.getState();
    for (const draft of [...drafts]) {
      const result = accept ? await store.acceptDraft(draft.skillName) : await store.rejectDraft(draft.skillName);
      if (!result.ok) {
        addToast({ type: "error", title: accept ? tb.draftsAcceptError : tb.draftsRejectError, message: `${draft.skillName}: ${result.error ?? ""}` });
      }
    }
    setBusy(false);
  };
  const all = (accept: boolean) => (drafts.length >= CONFIRM_FROM ? setAsking(accept ? "accept" : "reject") : void runAll(accept));
  const now = Date.now();

  return (
    <div data-testid="skill-drafts-panel" className="flex flex-col">
      <div className="flex flex-wrap items-center gap-x-2 px-3 py-1.5 text-[12px]">
        <span className="whitespace-nowrap font-medium text-tarvolen-text-secondary">{tb.draftsTitle}</span>
        <span className="whitespace-nowrap text-tarvolen-text-muted">{formatMessage(tb.draftsCount, { count: drafts.length })}</span>
        <span className="flex-1" />
        <span className="flex shrink-0">
          <Button size="xs" variant="ghost" disabled={busy} onClick={() => all(true)} data-testid="drafts-accept-all">
            {tb.draftsAcceptAll}
          </Button>
          <Button size="xs" variant="ghost" disabled={busy} onClick={() => all(false)} data-testid="drafts-reject-all">
            {tb.draftsRejectAll}
          </Button>
        </span>
      </div>
      {drafts.map((draft) => (
        <DraftRow key={draft.skillName} draft={draft} now={now} />
      ))}
      <ConfirmDialog
        open={asking !== null}
        title={asking === "accept" ? formatMessage(tb.draftsConfirmAcceptAll, { count: drafts.length }) : formatMessage(tb.draftsConfirmRejectAll, { count: drafts.length })}
        message=""
        confirmText={asking === "accept" ? tb.draftsAcceptAll : tb.draftsRejectAll}
        cancelText="×"
        variant={asking === "reject" ? "danger" : "normal"}
        onConfirm={() => void runAll(asking === "accept")}
        onCancel={() => setAsking(null)}
      />
    </div>
  );
}
