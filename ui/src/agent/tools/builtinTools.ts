// The start-up registration of the built-in tools, in the order they are
// offered to the model.

// These modules connect their parts (path guard, workspace, lifecycle hooks)
// to the tool links when they load.
import "../../skills/pathGuard";
import "../../skills/workspaceStore";
import "../../skills/lifecycleHooks";

import { delegateToAgentTool } from "../loop/delegateTool";
import { FILE_TOOLS } from "./fileTools";
import { MEMORY_TOOLS } from "./memoryTools";
import { registerInOrder } from "./registry";
import { runCommandTool } from "./runCommand";
import type { ToolDefinition } from "./types";

/** Every built-in tool this program has, registered once at start (again: replaced in place). */
export function registerBuiltinTools(): void {
  const builtins: ToolDefinition[] = [...FILE_TOOLS, runCommandTool, ...MEMORY_TOOLS, delegateToAgentTool];
  registerInOrder(builtins);
}
