// run_command: a shell command on the user's computer through the native
// runner, inside the sandbox when it is on. The permission gate has
// classified and decided the command before this runs.

import { invoke } from "../../platform";
import { showSandboxWriteBlockedToast } from "./sandboxToast";
import { getPlatform, isNetworkIsolationActive, isSandboxActive, resolveCommandPython, shellLabel } from "../sandbox";
import { isReadOnlyCommand } from "./commandSafety";
import { toolLinks } from "./toolLinks";
import type { ToolDefinition, ToolInput } from "./types";

interface CommandOutput {
  stdout: string;
  stderr: string;
  code: number;
}

export interface RunShellArgs {
  command: string;
  cwd: string | null;
  background: boolean;
  timeout: number;
  sandboxEnabled: boolean;
  networkIsolation: boolean;
  extraWritablePaths: string[];
}

const DEFAULT_TIMEOUT_S = 30;
const MAX_TIMEOUT_S = 300;

function errorMessage(reason: unknown): string {
  if (reason instanceof Error) return reason.message;
  return typeof reason === "string" ? reason : String(reason);
}

function commandOf(input: ToolInput): string {
  return typeof input.command === "string" ? input.command : "";
}

/** Whole seconds between 1 and 300; 30 when none is given. */
function timeoutOf(value: unknown): number {
  if (typeof value !== "number" || !Number.isFinite(value)) return DEFAULT_TIMEOUT_S;
  return Math.floor(Math.min(MAX_TIMEOUT_S, Math.max(1, value)));
}

/** The arguments of `run_shell_command` for one call. */
export async function buildRunShellArgs(input: ToolInput): Promise<RunShellArgs> {
  const links = toolLinks();
  const workspace = links.currentWorkspace();
  const raw = commandOf(input);
  // "open" hands a file or an application to the desktop, which the sandbox would stop.
  const sandboxEnabled = /^\s*open\s/.test(raw) ? false : isSandboxActive();
  return {
    command: await resolveCommandPython(raw),
    cwd: typeof input.cwd === "string" && input.cwd !== "" ? input.cwd : workspace || null,
    background: input.background === true,
    timeout: timeoutOf(input.timeout),
    sandboxEnabled,
    networkIsolation: isNetworkIsolationActive(),
    extraWritablePaths: [...(workspace ? [workspace] : []), ...(sandboxEnabled ? links.getWritableGrantPaths() : [])],
  };
}

export function formatCommandOutput(out: CommandOutput): string {
  const parts: string[] = [];
  const stdout = out.stdout.trim();
  const stderr = out.stderr.trim();
  if (stdout !== "") parts.push(`stdout:\n${stdout}`);
  if (stderr !== "") parts.push(`stderr:\n${stderr}`);
  parts.push(`exit code: ${out.code}`);
  return parts.join("\n\n");
}

async function runCommand(input: ToolInput): Promise<string> {
  try {
    const args = await buildRunShellArgs(input);
    const out = await invoke<CommandOutput>("run_shell_command", { ...args });
    if (args.sandboxEnabled && out.stderr.includes("[sandbox-blocked]")) showSandboxWriteBlockedToast(commandOf(input));
    return formatCommandOutput(out);
  } catch (reason) {
    return `Error executing command: ${errorMessage(reason)}`;
  }
}

export const runCommandTool: ToolDefinition = {
  name: "run_command",
  get description() {
    return [
      `在用户电脑上执行 shell 命令（当前平台：${getPlatform()}，Shell：${shellLabel()}）。`,
      "",
      "重要：当有专用工具时优先使用专用工具：",
      "- 读取文件 → read_file",
      "- 查看目录 → list_directory",
      "- 搜索文件内容 → search_files",
      "- 查找文件 → find_files",
      "- HTTP 请求 → http_fetch",
      "- 编辑文件 → edit_file",
      "",
      "本工具适用于：文件移动/复制/重命名（mv/cp）、包管理（npm/pip/brew）、构建测试（npm run/cargo build）、Git 操作、Python 脚本执行（自动使用内置运行时）。长时间运行的服务设置 background=true。",
    ].join("\n");
  },
  inputSchema: {
    type: "object",
    properties: {
      command: { type: "string", description: "The shell command to execute" },
      cwd: { type: "string", description: "Working directory for the command (optional, defaults to user home)" },
      background: {
        type: "boolean",
        description:
          "Set to true for long-running services (servers, etc). Will start the process and return initial output after a few seconds.",
      },
      timeout: {
        type: "number",
        description: "Timeout in seconds (default 30, max 300). Command will be killed if it exceeds this.",
      },
    },
    required: ["command"],
  },
  execute: (input) => runCommand(input),
  isConcurrencySafe: (input) => isReadOnlyCommand(commandOf(input)),
};
