// Finished runs show a dot in the sidebar for a while: "completed" for 3
// seconds, "error" for 10. Then the conversation goes back to "idle".

import { useChatStore, type ChatState } from "../../conversations/chatStore";

export const COMPLETED_DOT_MS = 3_000;
export const ERROR_DOT_MS = 10_000;

/** Watches the conversations' run states; answers the stop function. */
export function startStatusDotExpiry(): () => void {
  const timers = new Map<string, { status: string; timer: ReturnType<typeof setTimeout> }>();

  const check = (state: ChatState) => {
    for (const [id, conversation] of Object.entries(state.conversations)) {
      const status = conversation.status;
      const current = timers.get(id);
      if (status === "completed" || status === "error") {
        if (current?.status === status) continue;
        if (current) clearTimeout(current.timer);
        const timer = setTimeout(
          () => {
            timers.delete(id);
            useChatStore.getState().clearCompletedStatus(id);
          },
          status === "completed" ? COMPLETED_DOT_MS : ERROR_DOT_MS,
        );
        timers.set(id, { status, timer });
      } else if (current) {
        clearTimeout(current.timer);
        timers.delete(id);
      }
    }
    for (const [id, { timer }] of timers) {
      if (!(id in state.conversations)) {
        clearTimeout(timer);
        timers.delete(id);
      }
    }
  };

  check(useChatStore.getState());
  const unsubscribe = useChatStore.subscribe(check);
  return () => {
    unsubscribe();
    for (const { timer } of timers.values()) clearTimeout(timer);
    timers.clear();
  };
}
