// The bars around the conversation: where it came from (an instant-messaging
// channel, a scheduled task or a trigger), how full its context is, its
// background agents, and the footer with its token usage and id.

import { ArrowLeft, Bot, CheckCircle2, Clock, Loader2, MoreHorizontal, Square, XCircle, Zap } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { useChatStore } from "../../conversations/chatStore";
import type { Conversation } from "../../conversations/records";
import { clipboard } from "../../platform";
import { useI18n } from "../../settings/i18n";
import { useSettingsStore } from "../../settings";
import { useScheduleStore } from "../../automation/schedule/scheduleStore";
import { useTriggerStore } from "../../automation/triggers/triggerStore";
import { platformDisplayName, platformShortLabel } from "../../channels/adapters/registry";
import { useIMChannelStore } from "../../channels/store";
import type { IMSession } from "../../channels/types";
import { useWorkspaceStore } from "../../skills/workspaceStore";
import { useConversationUsage } from "../usage/connect";
import { useBackgroundTasks, stopBackgroundTask } from "./backgroundTasks";
import { formatTokens } from "./turns";

export function ContextUsageBanner({ level }: { level: number | undefined }) {
  const { t } = useI18n();
  if (!level || level <= 0) return null;
  if (level >= 2) {
    return (
      <div data-testid="context-banner" className="mx-auto mb-2 flex w-full max-w-[760px] items-center gap-2 rounded-xl border border-amber-200 bg-amber-50 px-3 py-2 text-[12.5px] text-amber-800">
        <Loader2 className="size-3.5 animate-spin" />
        {t.chat.contextCritical}
      </div>
    );
  }
  return (
    <div data-testid="context-banner" className="mx-auto mb-2 flex w-full max-w-[760px] items-center gap-2 rounded-xl border border-amber-200 bg-amber-50 px-3 py-2 text-[12.5px] text-amber-800">
      <span className="flex-1">{t.chat.contextWarning}</span>
      <button
        type="button"
        onClick={() => useChatStore.getState().createConversation(useWorkspaceStore.getState().currentPath)}
        className="shrink-0 rounded-md bg-white px-2 py-0.5 text-[12px] font-medium text-amber-800 shadow-xs transition-colors hover:bg-amber-100"
      >
        {t.chat.contextNewChatBtn}
      </button>
    </div>
  );
}

export function SubagentStatusBar({ conversationId }: { conversationId: string }) {
  const { t } = useI18n();
  const tasks = useBackgroundTasks(conversationId);
  const [now, setNow] = useState(Date.now());
  const anyRunning = tasks.some((task) => task.status === "running");
  useEffect(() => {
    if (!anyRunning) return;
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [anyRunning]);
  if (tasks.length === 0) return null;
  return (
    <div data-testid="subagent-bar" className="mx-auto mb-2 flex w-full max-w-[760px] flex-wrap gap-1.5">
      {tasks.map((task) => {
        const runningNow = task.status === "running";
        const Icon = runningNow ? Loader2 : task.status === "completed" ? CheckCircle2 : XCircle;
        // `now` dates from the last tick, which may precede a task that has just started.
        const seconds = Math.max(0, Math.floor(((task.endedAt ?? Math.max(now, Date.now())) - task.startedAt) / 1000));
        const activity =
          runningNow && task.currentActivity
            ? `${task.currentActivity}${task.toolCallCount > 0 ? ` (${task.toolCallCount})` : ""}`
            : `${seconds}s`;
        return (
          <div key={task.id} className="flex max-w-[320px] items-center gap-1.5 rounded-full border border-tarvolen-border bg-white py-0.5 pr-1 pl-2 text-[12px] text-tarvolen-text-secondary">
            <Icon className={runningNow ? "size-3 animate-spin text-tarvolen-clay" : "size-3 text-tarvolen-text-muted"} />
            <Bot className="size-3 text-tarvolen-text-muted" />
            <span className="font-medium">{task.agentName}</span>
            <span className="truncate text-tarvolen-text-muted">{activity}</span>
            {runningNow && (
              <button
                type="button"
                title={t.chat.stop}
                onClick={() => stopBackgroundTask(task.id)}
                className="rounded-full p-0.5 text-tarvolen-text-muted transition-colors hover:bg-tarvolen-bg-hover hover:text-tarvolen-danger"
              >
                <Square className="size-2.5 fill-current" />
              </button>
            )}
          </div>
        );
      })}
    </div>
  );
}

const CAPABILITY_LABELS: Record<string, string> = {
  chat_only: "Chat Only (no file access)",
  read_tools: "Read Only (can view files)",
  safe_tools: "Standard (read/write authorized files)",
  full: "Full Control (whitelist required)",
};

function endSession(session: IMSession): void {
  useIMChannelStore.getState().removeSession(session.key);
}

export function IMSessionInfoBar({ conversation }: { conversation: Conversation }) {
  const { t, plural } = useI18n();
  const im = t.imChannel;
  const session = useIMChannelStore((s) => Object.values(s.sessions).find((x) => x.conversationId === conversation.id) ?? null);
  const channelCapability = useIMChannelStore((s) => (session ? s.channels[session.channelId]?.capability : undefined));
  const [open, setOpen] = useState(false);
  const panel = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const onDown = (event: PointerEvent) => {
      if (panel.current && !panel.current.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener("pointerdown", onDown);
    return () => document.removeEventListener("pointerdown", onDown);
  }, [open]);
  const platformId = conversation.imPlatform ?? "";
  const platform = { short: platformShortLabel(platformId), name: platformDisplayName(platformId) };
  const rounds = session?.messageCount ?? conversation.messages.filter((m) => m.role === "user" && !m.isSystem).length;
  const capability = session?.capability ?? channelCapability ?? "safe_tools";
  const started = new Date(conversation.createdAt);
  const time = `${String(started.getHours()).padStart(2, "0")}:${String(started.getMinutes()).padStart(2, "0")}`;
  return (
    <div data-testid="im-bar" className="relative flex items-center gap-2 border-b border-tarvolen-border px-4 py-2 text-[12.5px] text-tarvolen-text-secondary">
      <span className="rounded-md bg-tarvolen-clay-bg px-1.5 py-0.5 text-[11px] font-medium text-tarvolen-clay">{platform.short}</span>
      <span className="truncate font-medium text-tarvolen-text-primary">{conversation.title || platform.name}</span>
      <span className="text-tarvolen-text-muted">·</span>
      <span className="shrink-0">{platform.name}</span>
      <span className="shrink-0 text-tarvolen-text-muted">
        {rounds} {plural(im.infoBarRounds, rounds)}
      </span>
      <span className="flex-1" />
      <div ref={panel} className="relative">
        <button type="button" onClick={() => setOpen(!open)} className="rounded-md p-1 text-tarvolen-text-muted hover:bg-tarvolen-bg-hover">
          <MoreHorizontal className="size-4" />
        </button>
        {open && (
          <div className="absolute top-8 right-0 z-30 w-72 rounded-xl border border-tarvolen-border bg-white p-3 text-[12.5px] shadow-lg">
            <dl className="m-0 grid grid-cols-[auto_1fr] gap-x-3 gap-y-1.5">
              <dt className="text-tarvolen-text-muted">{im.infoBarCapability}</dt>
              <dd className="m-0">{CAPABILITY_LABELS[capability] ?? capability}</dd>
              <dt className="text-tarvolen-text-muted">{im.infoBarStarted}</dt>
              <dd className="m-0">{time}</dd>
              <dt className="text-tarvolen-text-muted">{plural(im.infoBarRounds, rounds)}</dt>
              <dd className="m-0">{rounds}</dd>
              {session?.chatName && (
                <>
                  <dt className="text-tarvolen-text-muted">{im.infoBarGroup}</dt>
                  <dd className="m-0 truncate">{session.chatName}</dd>
                </>
              )}
            </dl>
            {session && (
              <button
                type="button"
                onClick={() => {
                  if (window.confirm(im.infoBarEndConfirm)) {
                    endSession(session);
                    setOpen(false);
                  }
                }}
                className="mt-3 w-full rounded-lg border border-red-200 py-1.5 text-[12.5px] text-red-600 transition-colors hover:bg-red-50"
              >
                {im.infoBarEndSession}
              </button>
            )}
          </div>
        )}
      </div>
    </div>
  );
}

interface AutomationOrigin {
  kind: "task" | "trigger";
  name: string;
  /** Selects the task or trigger and opens its page. */
  open(): void;
}

/** The scheduled task or trigger a conversation came from, while it exists. */
function useAutomationOrigin(scheduledTaskId: string | undefined, triggerId: string | undefined): AutomationOrigin | null {
  const taskName = useScheduleStore((s) => (scheduledTaskId ? s.tasks[scheduledTaskId]?.name : undefined));
  const triggerName = useTriggerStore((s) => (triggerId ? s.triggers[triggerId]?.name : undefined));
  if (scheduledTaskId && taskName !== undefined) {
    return {
      kind: "task",
      name: taskName,
      open: () => {
        useScheduleStore.getState().setSelectedTaskId(scheduledTaskId);
        useSettingsStore.getState().openAutomation("schedule");
      },
    };
  }
  if (triggerId && triggerName !== undefined) {
    return {
      kind: "trigger",
      name: triggerName,
      open: () => {
        useTriggerStore.getState().setSelectedTriggerId(triggerId);
        useSettingsStore.getState().openAutomation("trigger");
      },
    };
  }
  return null;
}

export function AutomationOriginBar({ conversation }: { conversation: Conversation }) {
  const { t } = useI18n();
  const origin = useAutomationOrigin(conversation.scheduledTaskId, conversation.triggerId);
  if (!origin) return null;
  const Icon = origin.kind === "task" ? Clock : Zap;
  return (
    <div className="border-b border-tarvolen-border px-4 py-1.5">
      <button
        type="button"
        data-testid="automation-bar"
        onClick={origin.open}
        className="flex items-center gap-1.5 rounded-md px-1.5 py-0.5 text-[12.5px] text-tarvolen-text-secondary transition-colors hover:bg-tarvolen-bg-hover"
      >
        <ArrowLeft className="size-3.5" />
        <Icon className="size-3.5 text-tarvolen-clay" />
        <span className="font-medium">{origin.name}</span>
        <span className="text-tarvolen-text-muted">·</span>
        <span className="text-tarvolen-text-muted">{origin.kind === "task" ? t.chat.fromScheduledTask : t.chat.fromTrigger}</span>
      </button>
    </div>
  );
}

export function TokenUsageChip({ conversationId }: { conversationId: string }) {
  const { t, plural } = useI18n();
  const totals = useConversationUsage(conversationId);
  if (!totals || (totals.inputTokens === 0 && totals.outputTokens === 0)) return null;
  const cache = totals.cacheReadTokens > 0 || totals.cacheWriteTokens > 0 ? ` (${t.chat.usageChipCache} ${formatTokens(totals.cacheReadTokens)})` : "";
  const tooltip = `${t.chat.usageChipInput}: ${formatTokens(totals.inputTokens)}${cache} · ${t.chat.usageChipOutput}: ${formatTokens(totals.outputTokens)} · ${totals.requests} ${plural(t.chat.usageChipRequests, totals.requests)}`;
  return (
    <span data-testid="token-chip" title={tooltip} className="shrink-0 whitespace-nowrap tabular-nums">
      {formatTokens(totals.inputTokens + totals.outputTokens)} · {totals.requests} {plural(t.chat.usageChipRequests, totals.requests)}
    </span>
  );
}

export function ConversationIdChip({ conversationId }: { conversationId: string }) {
  const { t } = useI18n();
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), 1500);
    return () => clearTimeout(timer);
  }, [copied]);
  return (
    <button
      type="button"
      data-testid="conversation-id-chip"
      title={t.chat.copyConvIdTooltip}
      onClick={() => clipboard.writeText(conversationId).then(() => setCopied(true), () => undefined)}
      className="shrink-0 whitespace-nowrap font-mono transition-colors hover:text-tarvolen-text-secondary"
    >
      {copied ? t.chat.copyConvIdCopied : `#${conversationId.slice(0, 8)}`}
    </button>
  );
}

export function ChatFooter({ conversationId }: { conversationId: string }) {
  const { t } = useI18n();
  return (
    <div data-testid="chat-footer" className="flex min-w-0 items-center justify-center gap-1.5 pt-1.5 pb-2 text-[11px] text-tarvolen-text-muted">
      <TokenUsageChip conversationId={conversationId} />
      {/* In a narrow column the disclaimer gives way; the counts and the id keep one line each. */}
      <span className="min-w-0 truncate" title={t.chat.disclaimer}>
        {t.chat.disclaimer}
      </span>
      <span className="shrink-0">·</span>
      <ConversationIdChip conversationId={conversationId} />
    </div>
  );
}

