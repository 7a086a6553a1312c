// The start-up registration of the built-in tools, in the order they are
// offered to the model.

// These modules connect their parts (path guard, workspace, lifecycle hooks)
// to the tool links when they load.
import "../../skills/pathGuard";
import "../../skills/workspaceStore";
import "../../skills/lifecycleHooks";

import { delegateToAgentTool } from "../loop/delegateTool";
import { FILE_TOOLS } from "./fileTools";
import { IMAGE_TOOLS } from "./imageTools";
import { MEMORY_TOOLS } from "./memoryTools";
import { registerInOrder } from "./registry";
import { runCommandTool } from "./runCommand";
import { skillManageTool } from "./skillManageTool";
import { SKILL_TOOLS } from "./skillTools";
import { SYSTEM_TOOLS } from "./systemTools";
import type { ToolDefinition } from "./types";
import { WEB_TOOLS } from "./webTools";
import { WORKSPACE_TOOLS } from "./workspaceTools";

// The MCP catalogue, the automation tools and the computer tool are
// registered by the subsystems that own them.
/** Every built-in tool this program has, registered once at start (again: replaced in place). */
export function registerBuiltinTools(): void {
  const builtins: ToolDefinition[] = [
    ...SYSTEM_TOOLS,
    ...FILE_TOOLS,
    runCommandTool,
    ...SKILL_TOOLS,
    skillManageTool,
    ...WEB_TOOLS,
    ...IMAGE_TOOLS,
    delegateToAgentTool,
    ...MEMORY_TOOLS,
    ...WORKSPACE_TOOLS,
  ];
  registerInOrder(builtins);
}
