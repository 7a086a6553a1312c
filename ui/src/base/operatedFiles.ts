// Which files a turn read, wrote or created, read from its tool calls: the
// file tools name their paths, commands are read for copies and paths they
// wrote, and answers and command output are read for the paths they report.
// The right-hand panel lists the result; the conversation outputs snapshot it.

import { basename, extensionOf, joinPath, resolveDots, toForwardSlashes } from "./pathUtils";
import { inputCommand, inputPath, isErrorResult, splitCommandArgs, toolGroup, type ToolCallLike } from "./commandText";

export type FileOperation = "read" | "write" | "create" | "delete";

export interface OperatedFile {
  path: string;
  operation: FileOperation;
}

export interface OperatedFilesOptions {
  /** "deliverables" (default): what the user would keep; "file-ops": every file touched. */
  mode?: "deliverables" | "file-ops";
  /** Whether reads are listed; by default only in "file-ops" mode. */
  includeReads?: boolean;
  /** Copies and moves whose target lies outside every writable folder are left out. */
  dropCopiesOutside?: { dirs: readonly string[]; home: string };
}

const DELIVERABLE_EXTENSIONS = new Set(
  "pptx ppt docx doc pdf xlsx xls csv png jpg jpeg gif webp svg html htm md txt json yaml yml".split(" "),
);
const TEMPORARY_EXTENSIONS = new Set("log tmp bak cache lock pid".split(" "));
const SCRIPT_EXTENSIONS = new Set("py js ts sh bash rb pl lua r bat ps1 cmd zsh fish".split(" "));

const OUTPUT_PHRASES_ZH = "已保存到|已保存|输出到|写入到|生成到|导出到|已创建|已生成|生成了|生成完成|创建了|创建于";
const LABEL_PHRASES = "Output file|输出文件|文件位置|文件路径|保存在|保存到";
const ENGLISH_PHRASES = "saved to|output to|written to|exported to|generated at|created at|created";
const ANY_PHRASE = `${OUTPUT_PHRASES_ZH}|${LABEL_PHRASES}|${ENGLISH_PHRASES}`;
/** Characters that end an unquoted path in running text. */
const STOP = "\\s\"'`,，。、;；";
const ABSOLUTE = `(?:[A-Za-z]:\\\\|~\\/|\\/)`;

const PATH_PATTERNS: readonly RegExp[] = [
  new RegExp(`(?:${ANY_PHRASE})[:：]?\\s*\`([^\`\\n]*?\\.\\w{1,10})\``, "gi"),
  new RegExp(`(?:${ANY_PHRASE})[:：]?\\s*'([^'\\n]*?\\.\\w{1,10})'`, "gi"),
  new RegExp(`(?:${ANY_PHRASE})[:：]?\\s*"([^"\\n]*?\\.\\w{1,10})"`, "gi"),
  new RegExp(`(?:${OUTPUT_PHRASES_ZH})[:：]?\\s*(${ABSOLUTE}[^${STOP}]+)`, "g"),
  new RegExp(`(?:${ENGLISH_PHRASES})[:：]?\\s*(${ABSOLUTE}[^${STOP}]+)`, "gi"),
  new RegExp(`(?:${LABEL_PHRASES})[:：]\\s*([^${STOP}]+\\.\\w{1,10}[^${STOP}]*)`, "g"),
  new RegExp(`(?:->|→)\\s*(${ABSOLUTE}[^${STOP}]+)`, "g"),
];

/** The ending of write_file's result when the file did not exist before (the tool's own text). */
export const NEW_FILE_MARK = " (new file)";

const LEADING_NOISE = /^[*_`]+/;
const TRAILING_NOISE = /[*_`~)）\]】}"'。，,;；:：]+$/;
const ENDS_IN_EXTENSION = /\.\w{1,10}$/;

/** Strips the Markdown and punctuation that cling to a path quoted in prose. */
function cleanFoundPath(raw: string): string {
  return raw.replace(LEADING_NOISE, "").replace(TRAILING_NOISE, "").replace(/\.+$/, "");
}

/** The file paths an answer or a command's output says it wrote, each once, in the order found. */
export function extractPathsFromText(text: string): string[] {
  const found: string[] = [];
  if (!text) return found;
  for (const pattern of PATH_PATTERNS) {
    for (const match of text.matchAll(pattern)) {
      const path = cleanFoundPath(match[1] ?? "");
      if (ENDS_IN_EXTENSION.test(path) && !found.includes(path)) found.push(path);
    }
  }
  return found;
}

const hasExtension = (path: string) => ENDS_IN_EXTENSION.test(basename(path));

export function isTemporaryFolder(path: string): boolean {
  return (
    path.startsWith("/tmp/") ||
    path.startsWith("/private/tmp/") ||
    /(^|[\\/])AppData[\\/]Local[\\/]Temp([\\/]|$)/i.test(path) ||
    /(^|[\\/])Windows[\\/]Temp([\\/]|$)/i.test(path)
  );
}

const READ_ONLY_COMMAND = [
  /^python3?(\s+-[A-Za-z])*\s+-m\s+markitdown\b/,
  /^(head|tail|less|more|ls|file|stat|wc)(\s|$)/,
  /^unzip\s(.*\s)?-[ltv](\s|$)/,
];

/** Commands that only look at files (narrower than the safety check's read-only test: it lists what the operated-files list skips). */
export function isFileViewingCommand(command: string): boolean {
  const text = command.trim();
  if (/^cat(\s|$)/.test(text)) return !text.includes(">");
  return READ_ONLY_COMMAND.some((pattern) => pattern.test(text));
}

const trimSlashes = (path: string) => (path.length > 1 ? path.replace(/\/+$/, "") : path);

/** Whether an absolute target lies outside every writable folder; relative targets never do. */
function liesOutside(target: string, scope: { dirs: readonly string[]; home: string }): boolean {
  let path = toForwardSlashes(target);
  if (path === "~" || path.startsWith("~/")) path = joinPath(scope.home, path.slice(1));
  if (!path.startsWith("/")) return false;
  path = resolveDots(path);
  return !scope.dirs.some((dir) => {
    const folder = trimSlashes(resolveDots(toForwardSlashes(dir)));
    return path === folder || path.startsWith(folder === "/" ? "/" : `${folder}/`);
  });
}

/** The "stdout:" section of a command result, or the whole result when it has none. */
function standardOutput(result: string): string {
  const start = result.indexOf("stdout:");
  if (start < 0) return result;
  const rest = result.slice(start + "stdout:".length);
  const end = rest.search(/stderr:|exit code:/);
  return end < 0 ? rest : rest.slice(0, end);
}

/** A command run that failed: a non-zero exit code, or no exit code and the sandbox's block mark. */
function commandFailed(result: string): boolean {
  const code = /exit code:\s*(-?\d+)/.exec(result);
  if (code) return Number(code[1]) !== 0;
  return result.includes("[sandbox-blocked]");
}

const textAfter = (result: string, markers: RegExp): string => {
  const match = markers.exec(result);
  return match ? (match[1] ?? "").trim() : "";
};

const MCP_PATH_FIELDS = ["path", "file_path", "filePath", "output_path", "outputPath", "destination"];

/** The files that successful tool calls read, wrote or created, each path once. */
export function extractOperatedFiles(toolCalls: readonly ToolCallLike[], options: OperatedFilesOptions = {}): OperatedFile[] {
  const mode = options.mode ?? "deliverables";
  const includeReads = options.includeReads ?? mode === "file-ops";
  const files: OperatedFile[] = [];

  const add = (raw: string, operation: FileOperation) => {
    const path = toForwardSlashes(
      raw.replace(LEADING_NOISE, "").replace(/[*_`~)）\]】}"'。，,;；:：.]+$/, ""),
    ).trim();
    if (!path) return;
    if (mode === "file-ops" && TEMPORARY_EXTENSIONS.has(extensionOf(path))) return;
    if (mode === "deliverables" && operation === "delete") return;
    const existing = files.find((file) => file.path === path);
    if (!existing) files.push({ path, operation });
    // A later read never hides what was done before it; a deletion or a new creation replaces what came before.
    else if (existing.operation === "read" || operation === "delete" || (operation === "create" && existing.operation === "delete"))
      existing.operation = operation;
  };

  const extensionQualifies = (path: string) => {
    const ext = extensionOf(path);
    if (!hasExtension(path)) return false;
    return mode === "deliverables" ? DELIVERABLE_EXTENSIONS.has(ext) : !TEMPORARY_EXTENSIONS.has(ext);
  };

  const addCopy = (args: string[]) => {
    const operands = args.slice(1).filter((arg) => !arg.startsWith("-"));
    if (operands.length < 2) return;
    const destination = operands[operands.length - 1];
    const sources = operands.slice(0, -1).map(toForwardSlashes);
    for (let i = files.length - 1; i >= 0; i--) if (sources.includes(files[i].path)) files.splice(i, 1);
    for (const source of sources) {
      const target = hasExtension(destination) ? destination : joinPath(destination, basename(source));
      if (!extensionQualifies(target)) continue;
      if (options.dropCopiesOutside && liesOutside(target, options.dropCopiesOutside)) continue;
      add(target, "create");
    }
  };

  const addCommandTargets = (command: string) => {
    const text = command.trim();
    if (isFileViewingCommand(text)) return;
    if (/^(mv|cp)\s/.test(text) && !/[|;<>`]|&&|\|\||\$\(/.test(text)) {
      addCopy(splitCommandArgs(text));
      return;
    }
    for (const part of text.split(/&&|\|\||;/)) {
      if (isFileViewingCommand(part)) continue;
      if (/^\s*rm\s/.test(part)) {
        for (const arg of splitCommandArgs(part.trim()).slice(1)) {
          if (!arg.startsWith("-") && hasExtension(arg) && !TEMPORARY_EXTENSIONS.has(extensionOf(arg))) add(arg, "delete");
        }
        continue;
      }
      const quoted = [...part.matchAll(/(["'`])((?:\/|~\/)[^"'`]*?\.\w{1,10})\1/g)].map((m) => m[2]);
      const paths = quoted.length > 0 ? quoted : [...part.matchAll(/(?:^|\s)((?:\/|~\/)\S*\.\w{1,10})(?=\s|$)/g)].map((m) => m[1]);
      for (const path of paths) {
        if (!extensionQualifies(path)) continue;
        if (mode === "deliverables" && isTemporaryFolder(path)) continue;
        add(path, "create");
      }
    }
  };

  const commandsRun: string[] = [];
  for (const call of toolCalls) {
    const result = call.result;
    // Declined, stopped or failed calls did nothing to list.
    if (typeof result !== "string" || isErrorResult(result) || call.cancelled || call.isError) continue;
    const group = toolGroup(call.name);
    const path = inputPath(call.input);
    if (group === "read") {
      if (includeReads && path) add(path, "read");
    } else if (group === "create") {
      if (path) add(path, "create");
    } else if (group === "write") {
      if (path) add(path, result.endsWith(NEW_FILE_MARK) ? "create" : "write");
    } else if (call.name === "generate_image") {
      const saved = textAfter(result, /(?:图片已保存到|Image saved to)[:：] ?([^\n]*)/);
      if (saved) add(saved, "create");
    } else if (call.name === "process_image") {
      const saved =
        textAfter(result, /(?:Image processed successfully|图片处理成功)[:：] ?([^\n]*)/) ||
        (typeof call.input?.output_path === "string" ? call.input.output_path : "");
      if (saved) add(saved, "create");
    } else if (call.name === "computer") {
      const saved = textAfter(result, /Screenshot saved to: ?([^\n]*)/);
      if (saved) add(saved, "create");
    } else if (group === "command") {
      const command = inputCommand(call.input);
      if (command) commandsRun.push(command);
      if (commandFailed(result)) continue;
      for (const found of extractPathsFromText(standardOutput(result))) add(found, "create");
      if (command) addCommandTargets(command);
    } else if (call.name === "delegate_to_agent") {
      for (const found of extractPathsFromText(result)) add(found, "create");
    } else if (call.name.includes("__")) {
      for (const field of MCP_PATH_FIELDS) {
        const value = call.input?.[field];
        if (typeof value === "string" && hasExtension(value)) add(value, "create");
      }
      for (const found of extractPathsFromText(result)) add(found, "create");
    }
  }

  if (mode !== "deliverables") return files;
  // A script the agent wrote and then ran is a means, not a deliverable.
  return files.filter((file) => {
    if (!SCRIPT_EXTENSIONS.has(extensionOf(file.path))) return true;
    const name = basename(file.path);
    return !commandsRun.some((command) => command.includes(file.path) || command.includes(name));
  });
}
