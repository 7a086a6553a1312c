// Leaving the toolbox for a new conversation addressed to an agent.

import { useChatStore } from "../../../conversations/chatStore";
import { startChatFromToolbox } from "../skills/SkillsPanel";

/** Starts a new conversation with "@name " (and the prompt) in the composer and the agent pending. */
export function startChatWithAgent(name: string, prompt = ""): void {
  startChatFromToolbox(`@${name} ${prompt}`);
  useChatStore.getState().setPendingAgent(name);
}
