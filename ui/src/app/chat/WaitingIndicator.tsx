// What the chat shows while the model has not answered yet: how long it has
// been waiting, and, when a failed call is tried again, which attempt of how
// many and when, with the failure's own words.

import { useEffect, useState, type ReactNode } from "react";
import { useRetryStatusStore } from "../../agent/loop/retryStatus";
import { serviceErrorSentence } from "../../llm/serviceErrorText";
import { useI18n } from "../../settings/i18n";
import { BouncingDots } from "./TaskSteps";

/** Draws the caller again every second while it is shown. */
function useSecondTicks(): void {
  const [, setTick] = useState(0);
  useEffect(() => {
    const timer = setInterval(() => setTick((tick) => tick + 1), 1000);
    return () => clearInterval(timer);
  }, []);
}

export interface WaitingIndicatorProps {
  conversationId: string | null;
  /** When the wait began (milliseconds since the epoch). */
  since: number;
  label: string;
  testId: string;
  /** Drawn before the label (the thinking mascot in a turn). */
  leading?: ReactNode;
  className?: string;
}

export function WaitingIndicator({ conversationId, since, label, testId, leading, className }: WaitingIndicatorProps) {
  const { t, format } = useI18n();
  useSecondTicks();
  const now = Date.now();
  const retry = useRetryStatusStore((state) => (conversationId ? state.byConversation[conversationId] : undefined));
  const seconds = Math.max(0, Math.floor((now - since) / 1000));
  const waitLeft = retry ? Math.ceil((retry.retryAt - now) / 1000) : 0;
  return (
    <div data-testid={testId} className={className}>
      <div className="flex items-center gap-2">
        {leading}
        <span>{label}</span>
        <BouncingDots />
        <span data-testid="waiting-seconds" className="tabular-nums text-tarvolen-text-muted">
          {format(t.chat.thinkingFor, { seconds })}
        </span>
      </div>
      {retry && (
        <div data-testid="retry-status" className="mt-1 text-[12px] text-tarvolen-text-muted">
          <span className="text-amber-700">
            {format(waitLeft > 0 ? t.chat.retryingIn : t.chat.retryingNow, { seconds: waitLeft, current: retry.attempt, total: retry.maxAttempts })}
          </span>
          {retry.cause && retry.service ? (
            <span data-testid="retry-cause" className="ml-1.5 [overflow-wrap:anywhere]" title={retry.reason}>
              · {serviceErrorSentence(retry.cause, retry.service)}
            </span>
          ) : (
            retry.reason && <span className="ml-1.5 [overflow-wrap:anywhere]">· {retry.reason}</span>
          )}
        </div>
      )}
    </div>
  );
}
