// Who may talk to a channel, and what the agent may do for them. A remote
// sender gets no more than the channel grants: reads and writes only where
// the user already gave the agent permission, and commands only when they
// are plainly safe.

import { createLogger } from "../../base/logger";
import { grantPathAccess } from "../../skills/pathGuard";
import { hasPermission } from "../../agent/tools/permissionStore";
import type { CommandConfirmCallback, FilePermissionCallback } from "../../agent/tools/approvals";
import type { IMCapability, IMChannelConfig } from "../types";

const log = createLogger("IM");

export type IMAccess = { allowed: false; reason: string } | { allowed: true; capability: IMCapability };

export function checkIMAccess(senderId: string, channel: IMChannelConfig): IMAccess {
  const listed = channel.allowedUsers.includes(senderId);
  if (channel.allowedUsers.length > 0 && !listed) return { allowed: false, reason: "User not in whitelist" };
  // Full control needs a name on the list; everyone else is served as standard.
  if (channel.capability === "full" && !listed) return { allowed: true, capability: "safe_tools" };
  return { allowed: true, capability: channel.capability };
}

export interface IMPolicy {
  commandConfirmCallback: CommandConfirmCallback;
  filePermissionCallback: FilePermissionCallback;
}

const refuse = async () => false;
const grant = async () => true;

export function imCapabilityPolicy(capability: IMCapability): IMPolicy {
  switch (capability) {
    case "chat_only":
      return { commandConfirmCallback: refuse, filePermissionCallback: refuse };
    case "read_tools":
      return {
        commandConfirmCallback: refuse,
        // Only reads the user already allowed: a remote sender must not open new places.
        filePermissionCallback: async ({ path, capability: wanted }) => {
          if (wanted !== "read" || !hasPermission(path, "read")) return false;
          grantPathAccess(path, ["read"]);
          return true;
        },
      };
    case "safe_tools":
      return {
        commandConfirmCallback: async ({ command, level }) => {
          if (level === "safe") return true;
          log.warn(`safe_tools: denied ${level} command "${command}"`);
          return false;
        },
        filePermissionCallback: async ({ path, capability: wanted }) => {
          const asked = wanted === "write" ? "write" : "read";
          if (!hasPermission(path, asked)) return false;
          grantPathAccess(path, asked === "write" ? ["read", "write"] : ["read"]);
          return true;
        },
      };
    case "full":
      return { commandConfirmCallback: grant, filePermissionCallback: grant };
  }
}
