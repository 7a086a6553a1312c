// What a trigger's run may do with nobody there to ask: its capability level
// answers the questions the agent would put to the user (commands, file
// access outside what the path guard allows). Also the memory of what a
// trigger answered in a chat, which the channel router hands to the next
// conversation there.

import { createLogger } from "../../base/logger";
import { grantPathAccess } from "../../skills/pathGuard";
import { hasPermission } from "../../agent/tools/permissionStore";
import type { CommandConfirmCallback, FilePermissionCallback } from "../../agent/tools/approvals";
import { commandMatches } from "./rules";
import type { TriggerAction } from "./types";

const log = createLogger("Trigger");

export interface TriggerPolicy {
  commandConfirmCallback: CommandConfirmCallback;
  filePermissionCallback: FilePermissionCallback;
  blockedTools: string[];
  /** For "custom" with a tool list: the only tools the run may use. */
  allowedTools?: string[];
}

/** Allows a file access the user's stored grants already cover, recording it in the path guard. */
function coveredAccess(level: string): FilePermissionCallback {
  return async ({ path, capability }) => {
    const wanted = capability === "write" ? "write" : "read";
    if (hasPermission(path, wanted)) {
      grantPathAccess(path, ["read", "write"]);
      return true;
    }
    log.warn(`${level}: denied ${capability} "${path}"`);
    return false;
  };
}

export function buildTriggerPolicy(action: TriggerAction): TriggerPolicy {
  const level = action.capability ?? "read_tools";
  if (action.workspacePath) grantPathAccess(action.workspacePath, ["read", "write"]);
  const permissions = action.permissions ?? {};
  if (level === "custom") for (const path of permissions.allowedPaths ?? []) grantPathAccess(path, ["read", "write"]);
  const blockedTools = ["request_workspace"];

  switch (level) {
    case "safe_tools":
      return {
        blockedTools,
        commandConfirmCallback: async ({ command, level: safety }) => {
          if (safety === "safe") return true;
          log.warn(`safe_tools: denied ${safety} command "${command}"`);
          return false;
        },
        filePermissionCallback: coveredAccess("safe_tools"),
      };
    case "full":
      return {
        blockedTools,
        commandConfirmCallback: async ({ command, level: safety, reason }) => {
          if (safety !== "block") return true;
          log.warn(`full: blocked command "${command}" (${reason})`);
          return false;
        },
        filePermissionCallback: async ({ path }) => {
          grantPathAccess(path, ["read", "write"]);
          return true;
        },
      };
    case "custom": {
      const commands = permissions.allowedCommands ?? [];
      const tools = (permissions.allowedTools ?? []).filter((name) => name !== "request_workspace");
      return {
        blockedTools,
        ...(tools.length > 0 && { allowedTools: tools }),
        commandConfirmCallback: async ({ command, level: safety }) => {
          if (safety === "block") return false;
          if (commands.length === 0) {
            log.warn(`custom: no allowedCommands, denied "${command}"`);
            return false;
          }
          if (commands.some((pattern) => commandMatches(pattern, command))) return true;
          log.warn(`custom: command "${command}" not in whitelist`);
          return false;
        },
        filePermissionCallback: coveredAccess("custom"),
      };
    }
    default:
      return {
        blockedTools,
        commandConfirmCallback: async ({ command }) => {
          log.warn(`read_tools: denied command "${command}"`);
          return false;
        },
        filePermissionCallback: async ({ path, capability }) => {
          if (capability === "read" && hasPermission(path, "read")) {
            grantPathAccess(path, ["read"]);
            return true;
          }
          log.warn(`read_tools: denied ${capability} "${path}"`);
          return false;
        },
      };
  }
}

// ---------------------------------------------------------------------------
// What a trigger answered in a chat, handed out once within 30 minutes.

export const IM_TRIGGER_REPLY_TTL_MS = 1_800_000;

const replies = new Map<string, { triggerName: string; summary: string; at: number }>();

export function rememberIMTriggerReply(chatId: string, triggerName: string, summary: string): void {
  if (!chatId || !summary) return;
  replies.set(chatId, { triggerName, summary, at: Date.now() });
}

export function takeIMTriggerReply(chatId: string): { triggerName: string; summary: string } | null {
  if (!chatId) return null;
  const entry = replies.get(chatId);
  if (!entry) return null;
  replies.delete(chatId);
  if (Date.now() - entry.at > IM_TRIGGER_REPLY_TTL_MS) return null;
  return { triggerName: entry.triggerName, summary: entry.summary };
}

export function clearIMTriggerReplies(): void {
  replies.clear();
}
