// The one door from the chat view to the agent loop. Tests (and any caller
// that needs another loop) can put their own in its place.

import { useChatStore } from "../../conversations/chatStore";
import { messageText, type ChatMessage } from "../../conversations/records";
import { enqueuePendingInput } from "../../conversations/pendingInput";
import { generateId } from "../../base/ids";
import { getCurrentLoopContext, getLoopContext } from "../../agent/tools/approvals";
import { useSettingsStore } from "../../settings";
import { getActiveProvider, isTarvolenProvider, providerRequiresApiKey } from "../../settings";
import { accountQuota } from "../../settings/account";
import { shellServicesReady } from "../startup";

export interface OutgoingImage {
  id: string;
  /** Base64, without the data-URL prefix. */
  data: string;
  mediaType: string;
}

export type RunAgentLoop = (
  conversationId: string,
  text: string,
  options?: { images?: OutgoingImage[]; queuedMessageIds?: string[] },
) => Promise<unknown>;

let override: RunAgentLoop | null = null;

/** Puts another loop in place of the agent loop (tests); null restores it. */
export function setRunAgentLoop(run: RunAgentLoop | null): void {
  override = run;
}

// The agent loop's modules come after the first screen, and its tools are registered by the
// background services: the first message waits for both, once.
let loaded: RunAgentLoop | null = null;
let loading: Promise<RunAgentLoop> | null = null;

function loadLoop(): Promise<RunAgentLoop> {
  loading ??= shellServicesReady()
    .then(() => import("../../agent/loop/agentLoop"))
    .then(
      (module) => (loaded = module.runAgentLoop),
      (error: unknown) => {
        loading = null; // tried again with the next message
        throw error;
      },
    );
  return loading;
}

/**
 * The loop a message typed during a run belongs to: the conversation's own
 * running loop (another conversation may run at the same time), else the
 * earliest one still running.
 */
function runningLoopId(conversationId: string, messages: readonly ChatMessage[]): string | undefined {
  for (let i = messages.length - 1; i >= 0; i--) {
    const loopId = messages[i].loopId;
    if (loopId !== undefined && getLoopContext(loopId)?.conversationId === conversationId) return loopId;
  }
  return getCurrentLoopContext()?.loopId;
}

/** A message typed while the conversation runs: shown marked, and read by the run (or sent after it). */
export function queueForRunningLoop(conversationId: string, message: string): void {
  const messageId = generateId();
  const loopId = runningLoopId(conversationId, useChatStore.getState().conversations[conversationId]?.messages ?? []);
  // Marked until the run reads it; if the run ends first, the message goes out after it.
  useChatStore.getState().addMessage(conversationId, {
    id: messageId,
    role: "user",
    content: message,
    timestamp: Date.now(),
    queued: true,
    ...(loopId ? { loopId } : {}),
  });
  enqueuePendingInput(conversationId, message, false, messageId);
}

const isRunning = (conversationId: string) => useChatStore.getState().conversations[conversationId]?.status === "running";

/** Starts the agent loop on a conversation; failures are logged, never thrown. */
export async function runAgentLoop(conversationId: string, text: string, images?: OutgoingImage[]): Promise<void> {
  try {
    let run = override ?? loaded;
    if (!run) {
      run = await loadLoop();
      // Sent again while the loop was loading: the first message started the run, and this
      // one waits for it as the composer queues a message typed during a run.
      if (isRunning(conversationId)) {
        queueForRunningLoop(conversationId, text);
        return;
      }
    }
    await run(conversationId, text, images && images.length > 0 ? { images } : undefined);
  } catch (reason) {
    console.error("[ChatView] Agent loop failed:", reason);
  }
}

/** Why a message cannot go to the model now: the settings tab to open instead, or null. */
export function blockedBySetup(): "account" | "ai-services" | null {
  const settings = useSettingsStore.getState();
  const provider = getActiveProvider(settings);
  const providerId = settings.activeModel.providerId;
  if (isTarvolenProvider(providerId)) {
    const account = accountQuota.getState();
    if (!account.accessToken || (account.quota !== null && account.quota.remaining <= 0)) return "account";
    return null;
  }
  if (providerRequiresApiKey(settings) && !(provider?.apiKey ?? "").trim()) return "ai-services";
  return null;
}

/**
 * Sends a message from the composer: opens the settings instead when the
 * model cannot be used yet, creates the conversation when there is none,
 * then starts the loop. Answers the conversation id, or null when nothing
 * was sent.
 */
export function sendChatMessage(text: string, images?: OutgoingImage[], workspacePath?: string | null): string | null {
  const blocked = blockedBySetup();
  if (blocked) {
    useSettingsStore.getState().openSystemSettings(blocked);
    return null;
  }
  const chat = useChatStore.getState();
  let conversationId = chat.activeConversationId;
  if (!conversationId || !chat.conversations[conversationId]) {
    const settings = useSettingsStore.getState();
    const sidebarOpen = !settings.sidebarCollapsed;
    conversationId = chat.createConversation(workspacePath ?? null);
    if (sidebarOpen) settings.toggleSidebar();
  }
  void runAgentLoop(conversationId, text, images);
  return conversationId;
}

/**
 * Sends the messages of a conversation that were queued during a run and
 * never went out (their bubbles say so after a failure or a restart), in
 * the order they were typed. Opens the settings instead when no model can
 * take them yet; they keep their mark then.
 */
export function resendQueuedMessages(conversationId: string): boolean {
  const conversation = useChatStore.getState().conversations[conversationId];
  if (!conversation || conversation.status === "running") return false;
  const queued = conversation.messages.filter((message) => message.role === "user" && message.queued);
  if (queued.length === 0) return false;
  const blocked = blockedBySetup();
  if (blocked) {
    useSettingsStore.getState().openSystemSettings(blocked);
    return false;
  }
  const text = queued.map((message) => messageText(message.content)).join("\n\n");
  const resend = (run: RunAgentLoop) =>
    run(conversationId, text, { queuedMessageIds: queued.map((message) => message.id) }).catch((reason: unknown) =>
      console.error("[ChatView] Agent loop failed:", reason),
    );
  const run = override ?? loaded;
  if (run) void resend(run);
  else loadLoop().then(resend, (reason: unknown) => console.error("[ChatView] Agent loop failed:", reason));
  return true;
}

/** Starts a new task with `text` waiting in the composer (the automation and toolbox pages use it). */
export function startChatWithPrompt(text: string): void {
  const chat = useChatStore.getState();
  chat.startNewConversation();
  useSettingsStore.getState().setViewMode("chat");
  chat.setPendingInput(text);
}
