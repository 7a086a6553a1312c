// The gate every run_command call and every file-tool or image-tool call with a path passes
// before the tool runs: it lets the call through (null) or ends it with the
// result text the model reads.

import { path as platformPath } from "../../platform";
import { getMessages, useSettingsStore } from "../../settings";
import { getLoopContext, type CommandConfirmCallback, type FilePermissionCallback } from "./approvals";
import { classifyCommand } from "./commandSafety";
import { commandWriteScope, getPermissionPolicy, type PermissionDecision, type WriteScope } from "./permissionPolicy";
import { reviewPermission, type ReviewRequest } from "./smartReviewer";
import { toolLinks, type Capability, type PathAccessResult } from "./toolLinks";
import { FILE_TOOL_CAPABILITY, IMAGE_TOOL_PATHS, type ToolContext, type ToolInput } from "./types";

export interface GateOptions {
  commandConfirmCallback?: CommandConfirmCallback;
  filePermissionCallback?: FilePermissionCallback;
  toolContext?: ToolContext;
}

function runSignal(context: ToolContext | undefined): AbortSignal | undefined {
  return getLoopContext(context?.loopId)?.signal;
}

function conversationOf(context: ToolContext | undefined): string {
  return context?.conversationId ?? getLoopContext(context?.loopId)?.conversationId ?? "";
}

function textInput(value: unknown): string | null {
  return typeof value === "string" && value !== "" ? value : null;
}

type Reviewed = { decision: "allow" | "confirm"; reason?: string } | { decision: "deny"; text: string };

async function review(decision: PermissionDecision, request: ReviewRequest, context: ToolContext | undefined): Promise<Reviewed> {
  if (decision !== "review") return { decision };
  const verdict = await reviewPermission(request, runSignal(context));
  if (verdict.decision === "deny") return { decision: "deny", text: `${getMessages().commandConfirm.aiDenied}: ${verdict.reason}` };
  if (verdict.decision === "allow") return { decision: "allow" };
  return { decision: "confirm", reason: verdict.reason };
}

/** The gate of run_command: null lets the command run. */
export async function gateCommand(input: ToolInput, options: GateOptions = {}): Promise<string | null> {
  const command = typeof input.command === "string" ? input.command : "";
  const t = getMessages();
  const classification = classifyCommand(command);
  if (classification.level === "block") return `Error: ${t.commandConfirm.blocked}: ${classification.reason}`;

  const mode = useSettingsStore.getState().permissionMode;
  const context = options.toolContext;
  let scope: WriteScope = "unknown";
  if (!classification.readOnly && classification.level === "safe" && mode !== "autonomous") {
    const cwd = textInput(input.cwd) ?? context?.workspacePath ?? null;
    scope = commandWriteScope(command, cwd, await platformPath.homeDir());
  }

  const decision = getPermissionPolicy(mode).decideCommand(classification, classification.readOnly, scope);
  const staticReason = classification.reason || (scope === "outside" ? "写入工作区外" : "");
  const reviewed = await review(decision, { kind: "command", detail: command, staticReason, conversationId: conversationOf(context) }, context);
  if (reviewed.decision === "deny") return reviewed.text;
  if (reviewed.decision === "allow") return null;

  const callback = options.commandConfirmCallback;
  const approved = callback
    ? await callback({ command, level: classification.level, reason: reviewed.reason || classification.reason })
    : false;
  return approved ? null : t.commandConfirm.userCancelled;
}

function checkFor(toolName: string, capability: Capability): (path: string) => Promise<PathAccessResult> {
  const links = toolLinks();
  if (capability === "write") return links.checkWriteAccess;
  if (toolName === "list_directory") return links.checkListAccess;
  return links.checkReadAccess;
}

/** The gate of the six file tools: null lets the tool run. */
export async function gateFileAccess(toolName: string, input: ToolInput, options: GateOptions = {}): Promise<string | null> {
  const toolCapability = FILE_TOOL_CAPABILITY[toolName];
  const target = textInput(input.path);
  if (!toolCapability || target === null) return null;
  return gatePath(toolName, target, toolCapability, options);
}

/** The gate of the image tools: each path they name, read or written, passes it in turn. */
export async function gateImagePaths(toolName: string, input: ToolInput, options: GateOptions = {}): Promise<string | null> {
  for (const [field, capability] of IMAGE_TOOL_PATHS[toolName] ?? []) {
    const target = textInput(input[field]);
    if (target === null) continue;
    const refusal = await gatePath(toolName, target, capability, options);
    if (refusal !== null) return refusal;
  }
  return null;
}

async function gatePath(toolName: string, target: string, toolCapability: Capability, options: GateOptions): Promise<string | null> {
  const t = getMessages();
  const check = checkFor(toolName, toolCapability);

  const first = await check(target);
  if (first.allowed) return null;
  if (!first.needsPermission) return `Error: ${first.reason ?? t.toolErrors.pathAccessDenied}`;

  const permissionPath = first.permissionPath ?? target;
  const capability = first.capability ?? toolCapability;
  const context = options.toolContext;
  const decision = getPermissionPolicy(useSettingsStore.getState().permissionMode).decideFileAccess(capability, true);
  const reviewed = await review(
    decision,
    {
      kind: capability === "write" ? "file-write" : "file-read",
      detail: permissionPath,
      staticReason: "访问工作区外路径",
      conversationId: conversationOf(context),
    },
    context,
  );
  if (reviewed.decision === "deny") return reviewed.text;
  if (reviewed.decision === "allow") {
    toolLinks().grantPathAccess(permissionPath, capability === "write" ? ["read", "write"] : ["read"]);
    return null;
  }

  const callback = options.filePermissionCallback;
  if (!callback) return `Error: ${t.toolErrors.needsAuthorization} ${permissionPath}`;
  const approved = await callback({ path: permissionPath, capability, toolName });
  if (!approved) return `[${t.toolErrors.userDeniedAccess} ${permissionPath}]`;
  const again = await check(target);
  if (again.allowed) return null;
  return `Error: ${again.reason || t.toolErrors.pathAccessDenied}`;
}
