// What every automated run starts with: a conversation of its own, created
// without taking the user's screen, and the prompt with its skill.

import { useChatStore } from "../conversations/chatStore";
import { contentText } from "../agent/loop/contextBudget";

export interface RunConversationOptions {
  workspacePath?: string | null;
  scheduledTaskId?: string;
  triggerId?: string;
  projectId?: string;
}

/** A new conversation titled `title` that does not become the active one; answers its id. */
export function createRunConversation(title: string, options: RunConversationOptions = {}): string {
  const chat = useChatStore.getState();
  const id = chat.createConversation(options.workspacePath ?? null, {
    skipActivate: true,
    ...(options.scheduledTaskId !== undefined && { scheduledTaskId: options.scheduledTaskId }),
    ...(options.triggerId !== undefined && { triggerId: options.triggerId }),
    ...(options.projectId !== undefined && { projectId: options.projectId }),
  });
  chat.renameConversation(id, title);
  return id;
}

/** The prompt as sent: "/skill prompt" when a skill is bound. */
export function withSkill(prompt: string, skillName: string | undefined): string {
  return skillName ? `/${skillName} ${prompt}` : prompt;
}

/** The text of the conversation's last assistant message (its text blocks joined by line feeds), or null. */
export function lastAssistantText(conversationId: string): string | null {
  const messages = useChatStore.getState().conversations[conversationId]?.messages ?? [];
  for (let i = messages.length - 1; i >= 0; i--) if (messages[i]!.role === "assistant") return contentText(messages[i]!.content);
  return null;
}
