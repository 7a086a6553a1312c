// The strip above a conversation while the agent works the screen for it: the
// step it is on, and a stop button.

import { MousePointerClick, Square } from "lucide-react";
import { useSyncExternalStore } from "react";
import { getCUStatusSnapshot, subscribeCUStatus } from "../../computerUse/computerUseStatus";
import { useI18n } from "../../settings/i18n";

export interface ComputerUseStatusBarProps {
  /** The conversation the view shows; a session of another conversation is not shown here. */
  conversationId: string;
  onStop?: () => void;
}

export function ComputerUseStatusBar({ conversationId, onStop }: ComputerUseStatusBarProps) {
  const { t, format } = useI18n();
  const status = useSyncExternalStore(subscribeCUStatus, getCUStatusSnapshot, getCUStatusSnapshot);
  // Its stop button cancels the conversation on show, so it only appears where that stops the session.
  if (status.status !== "active") return null;
  if (status.activeConversationId !== null && status.activeConversationId !== conversationId) return null;
  return (
    <div
      data-testid="computer-use-bar"
      className="flex shrink-0 items-center gap-2 border-b border-blue-200 bg-blue-50 px-4 py-1.5 text-[12.5px] text-blue-700"
    >
      <MousePointerClick className="size-3.5 animate-pulse" />
      <span className="flex-1">
        {t.chat.computerUseOperating}
        {status.stepCount > 0 && format(t.chat.computerUseStep, { n: status.stepCount })}
      </span>
      {onStop && (
        <button
          type="button"
          data-testid="computer-use-stop"
          onClick={onStop}
          className="flex items-center gap-1 rounded-md bg-red-500 px-2 py-0.5 text-[12px] font-medium text-white transition-colors hover:bg-red-600"
        >
          <Square className="size-2.5 fill-current" />
          {t.chat.computerUseStop}
        </button>
      )}
    </div>
  );
}
