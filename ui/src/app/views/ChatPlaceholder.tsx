import { useEffect, useState } from "react";
import { useChatStore } from "../../agent/chatStore";
import { app, errorText } from "../../platform";
import { useI18n } from "../../settings";
import { petPoseImages } from "../components/mascot";
import { createLogger } from "../logger";
import { displayTitle } from "../sidebar/sidebarModel";

const log = createLogger("App");

function useAppVersion(): string | null {
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    app.getVersion().then(
      (v) => {
        if (live) setVersion(v);
      },
      (reason: unknown) => log.warn("Version query failed:", errorText(reason)),
    );
    return () => {
      live = false;
    };
  }, []);
  return version;
}

/**
 * The chat view's place in the main area. Until the conversation view is
 * built it shows the welcome screen, or the open conversation's title.
 */
export function ChatPlaceholder() {
  const { t } = useI18n();
  const version = useAppVersion();
  const active = useChatStore((s) => (s.activeConversationId ? (s.conversationIndex[s.activeConversationId] ?? null) : null));
  const loaded = useChatStore((s) => (s.activeConversationId ? (s.conversations[s.activeConversationId] ?? null) : null));
  const hasMessages = (loaded?.messages.filter((m) => !m.isSystem).length ?? active?.messageCount ?? 0) > 0;

  if (active && hasMessages) {
    return (
      <div data-testid="chat-view" data-conversation-id={active.id} className="flex h-full flex-col items-center justify-center px-8">
        <h1 data-testid="chat-conversation-title" className="m-0 max-w-2xl truncate text-xl font-semibold text-tarvolen-text-primary">
          {displayTitle(active.title)}
        </h1>
      </div>
    );
  }

  return (
    <div data-testid="chat-view" className="flex h-full flex-col items-center justify-center overflow-y-auto px-8 pb-10">
      <div data-testid="welcome" className="scenario-guide flex w-full max-w-[640px] flex-col items-center">
        <img src={petPoseImages.relaxed} alt="" draggable={false} className="size-28 select-none" />
        <h1 data-testid="app-title" className="mt-5 mb-0 text-center text-[26px] font-semibold tracking-tight text-tarvolen-text-primary">
          {t.chat.welcomeTitle}
        </h1>
        <p className="mt-2 mb-0 text-center text-[14px] text-tarvolen-text-tertiary">{t.chat.welcomeSubtitle}</p>
        <div
          data-testid="composer-slot"
          className="mt-8 flex h-[116px] w-full flex-col justify-between rounded-2xl border border-tarvolen-border bg-white px-4 py-3 shadow-[0_2px_12px_-4px_rgba(20,20,19,0.08)]"
        >
          <span className="select-none text-[14px] text-tarvolen-text-placeholder">{t.chat.inputPlaceholder}</span>
        </div>
        <p className="mt-3 mb-0 h-4 text-center text-[11px] text-tarvolen-text-muted">
          {t.chat.disclaimer}
          {version !== null && (
            <>
              {" · "}
              {t.common.version} <span data-testid="app-version">{version}</span>
            </>
          )}
        </p>
      </div>
    </div>
  );
}
