// The six file tools: read_file, write_file, edit_file, list_directory,
// search_files and find_files, with the per-file edit lock and the write
// guard that keeps write_file from overwriting larger files. The permission
// gate has checked the path before any of them runs.

import { fs, invoke } from "../../platform";
import { ensureParentDir } from "../../base/pathUtils";
import { NEW_FILE_MARK } from "../../base/operatedFiles";
import { isNetworkIsolationActive, isSandboxActive } from "../sandbox";
import { ARCHIVE_TYPES, IMAGE_TYPES, listArchive, readDocx, readImage, readPdf, readPptx, readSpreadsheet } from "./fileReaders";
import { toolLinks, type PreToolCallEvent } from "./toolLinks";
import type { ToolContext, ToolDefinition, ToolInput, ToolResult } from "./types";

function errorMessage(reason: unknown): string {
  if (reason instanceof Error) return reason.message;
  return typeof reason === "string" ? reason : String(reason);
}

/** "512B", "4.0KB", "1.5MB". */
export function sizeText(bytes: number): string {
  if (bytes < 1024) return `${bytes}B`;
  if (bytes < 1_048_576) return `${(bytes / 1024).toFixed(1)}KB`;
  return `${(bytes / 1_048_576).toFixed(1)}MB`;
}

/** From the last "." of the file name, lower case; ".tar.gz" counts whole. */
export function extensionOf(path: string): string {
  const lower = path.toLowerCase();
  if (lower.endsWith(".tar.gz")) return ".tar.gz";
  const name = lower.slice(lower.replace(/\\/g, "/").lastIndexOf("/") + 1);
  const dot = name.lastIndexOf(".");
  return dot < 0 ? "" : name.slice(dot);
}

function text(input: ToolInput, key: string): string {
  const value = input[key];
  return typeof value === "string" ? value : value === undefined || value === null ? "" : String(value);
}

function numberInput(value: unknown): number | undefined {
  return typeof value === "number" && Number.isFinite(value) ? value : undefined;
}

// ---------------------------------------------------------------------------
// Per-file edit lock: keeps a second running conversation out of a file while
// one is writing it. Calls without a loopId (sub-agents) neither take it nor
// meet it.

const editLocks = new Map<string, string>();

function lockKey(path: string): string {
  return path.replace(/\\/g, "/");
}

/** Takes the lock for the loop; answers true when the call may go on. */
function acquireEditLock(path: string, loopId: string | undefined): boolean {
  if (loopId === undefined) return true;
  const holder = editLocks.get(lockKey(path));
  if (holder !== undefined && holder !== loopId) return false;
  editLocks.set(lockKey(path), loopId);
  return true;
}

function releaseEditLock(path: string, loopId: string | undefined): void {
  // Only the holder releases: a call that never took the lock must not free another run's.
  if (loopId !== undefined && editLocks.get(lockKey(path)) === loopId) editLocks.delete(lockKey(path));
}

const lockConflict = (path: string) => `Error: ${path} 正在被其他代理编辑，请稍后重试。`;

/** Forgets every lock (tests). */
export function resetEditLocks(): void {
  editLocks.clear();
}

// ---------------------------------------------------------------------------
// read_file

const TEXT_SIZE_LIMIT = 262_144;
const DEFAULT_LINE_LIMIT = 2000;

async function readFile(input: ToolInput): Promise<ToolResult> {
  const path = text(input, "path");
  const rawOffset = numberInput(input.offset);
  const rawLimit = numberInput(input.limit);
  const offset = rawOffset === undefined ? undefined : Math.max(0, Math.floor(rawOffset));
  const limit = rawLimit === undefined ? undefined : Math.max(1, Math.floor(rawLimit));
  const extension = extensionOf(path);
  try {
    const mediaType = IMAGE_TYPES[extension];
    if (mediaType) return await readImage(path, mediaType);
    if (extension === ".pdf") return await readPdf(path);
    if (extension === ".xlsx" || extension === ".xls") return await readSpreadsheet(path);
    if (extension === ".docx") return await readDocx(path);
    if (extension === ".pptx") return await readPptx(path);
    if (extension === ".doc") return `Error: Unsupported Office format: ${extension}`;
    if (ARCHIVE_TYPES.has(extension)) return await listArchive(path, extension);

    const { size } = await fs.stat(path);
    const content = await fs.readTextFile(path);
    const lines = content.split("\n");
    if (offset === undefined && limit === undefined) {
      if (size > TEXT_SIZE_LIMIT) {
        return (
          `File is too large to read at once (${sizeText(size)}, ${lines.length} lines). Use offset and limit parameters to read specific portions, or use search_files to find relevant content.\n` +
          "Example: read_file(path, offset=0, limit=2000) to read the first 2000 lines."
        );
      }
      return content;
    }
    const start = offset ?? 0;
    const taken = lines.slice(start, start + (limit ?? DEFAULT_LINE_LIMIT));
    return `[File: ${path} | ${sizeText(size)} | Lines ${start}-${start + taken.length - 1} of ${lines.length} total]\n${taken.join("\n")}`;
  } catch (reason) {
    return `Error reading file: ${errorMessage(reason)}`;
  }
}

// ---------------------------------------------------------------------------
// write_file and its guard

const BINARY_EXTENSIONS: ReadonlySet<string> = new Set([".docx", ".xlsx", ".pptx", ".zip", ".pdf", ".png", ".jpg", ".gif"]);
const BOM = "\uFEFF";

async function writeFile(input: ToolInput, context?: ToolContext): Promise<string> {
  const path = text(input, "path");
  const content = text(input, "content");
  const extension = extensionOf(path);
  if (BINARY_EXTENSIONS.has(extension)) {
    return `Error: write_file only writes plain text. Cannot create ${extension} files directly. Use run_command to execute a script that generates the binary file programmatically.`;
  }
  const loopId = context?.loopId;
  if (!acquireEditLock(path, loopId)) return lockConflict(path);
  try {
    await ensureParentDir(path);
    // Whether the file is new is said in the result: the operated-files list tells a created file from a modified one by it.
    const existed = await fs.exists(path).catch(() => true);
    const data = extension === ".csv" && !content.startsWith(BOM) ? BOM + content : content;
    await fs.writeTextFile(path, data);
    return `Successfully wrote ${content.length} characters to ${path}${existed ? "" : NEW_FILE_MARK}`;
  } catch (reason) {
    return `Error writing file: ${errorMessage(reason)}`;
  } finally {
    releaseEditLock(path, loopId);
  }
}

export const WRITE_GUARD_MIN_BYTES = 8_192;
export const WRITE_GUARD_PRIORITY = 50;

/**
 * The preToolCall hook that refuses to overwrite an existing file of 8 KiB or more with write_file.
 * It marks the event it is given: the hook registry answers that same event object, so a block
 * set on a copy would never reach the executor.
 */
export async function writeGuardHook(event: PreToolCallEvent): Promise<PreToolCallEvent> {
  if (event.toolName !== "write_file") return event;
  const path = event.toolInput.path;
  if (typeof path !== "string" || path === "") return event;
  try {
    if (!(await fs.exists(path))) return event;
    const { size } = await fs.stat(path);
    if (size < WRITE_GUARD_MIN_BYTES) return event;
    event.blocked = true;
    event.blockReason = `Error: write_file rejected — ${path} already exists (${sizeText(size)}). Full-file overwrite would silently drop sections the user did not ask to change. Use edit_file with old_content + new_content to replace only what needs to change. If a complete rewrite is genuinely intended, delete the file via run_command first, then write_file.`;
    return event;
  } catch {
    return event;
  }
}

/** Installs the write guard; answers the function that removes it. */
export function installWriteGuard(): () => void {
  return toolLinks().registerPreToolCallHook(writeGuardHook, WRITE_GUARD_PRIORITY);
}

// ---------------------------------------------------------------------------
// edit_file

function lineCount(value: string): number {
  return value.split("\n").length;
}

function similarity(a: string, b: string): number {
  if (a === "" || b === "") return 0;
  const [shorter, longer] = a.length <= b.length ? [a, b] : [b, a];
  let same = 0;
  for (let i = 0; i < shorter.length; i++) if (shorter[i] === longer[i]) same++;
  return same / longer.length;
}

function mostSimilarLine(content: string, wanted: string): { line: string; score: number } {
  let best = { line: "", score: 0 };
  const wantedLines = wanted.split("\n").map((l) => l.trim()).filter((l) => l !== "");
  for (const raw of content.split("\n")) {
    const line = raw.trim();
    for (const candidate of wantedLines) {
      const score = similarity(line, candidate);
      if (score > best.score) best = { line, score };
    }
  }
  return best;
}

async function editFile(input: ToolInput, context?: ToolContext): Promise<string> {
  const path = text(input, "path");
  const oldContent = text(input, "old_content");
  const newContent = text(input, "new_content");
  // An empty text "occurs" everywhere; replacing it would insert new_content at the start.
  if (oldContent === "") return "Error: old_content must not be empty";
  const loopId = context?.loopId;
  if (!acquireEditLock(path, loopId)) return lockConflict(path);
  try {
    if (!(await fs.exists(path))) return `Error: File not found: ${path}`;
    const content = await fs.readTextFile(path);
    const occurrences = content.split(oldContent).length - 1;
    if (occurrences === 0) {
      const best = mostSimilarLine(content, oldContent);
      const base = "Error: old_content not found in file. Make sure it matches exactly, including whitespace and indentation.";
      return best.score > 0.5 ? `${base}\nMost similar line found:\n"${best.line}"` : base;
    }
    if (occurrences > 1) {
      return `Error: old_content matches ${occurrences} locations. Please provide more surrounding context to make the match unique.`;
    }
    const at = content.indexOf(oldContent);
    await fs.writeTextFile(path, content.slice(0, at) + newContent + content.slice(at + oldContent.length));
    return `Successfully edited ${path}: replaced ${lineCount(oldContent)} line(s) with ${lineCount(newContent)} line(s)`;
  } catch (reason) {
    return `Error editing file: ${errorMessage(reason)}`;
  } finally {
    releaseEditLock(path, loopId);
  }
}

// ---------------------------------------------------------------------------
// list_directory

const nameOrder = new Intl.Collator(undefined, { sensitivity: "base" });

async function listDirectory(input: ToolInput): Promise<string> {
  const path = text(input, "path");
  try {
    const entries = await fs.readDir(path);
    if (entries.length === 0) return `Directory "${path}" is empty.`;
    return [...entries]
      .sort((a, b) => nameOrder.compare(a.name, b.name))
      .map((entry) => `${entry.isDirectory ? "[DIR]" : "[FILE]"} ${entry.name}`)
      .join("\n");
  } catch (reason) {
    return `Error listing directory: ${errorMessage(reason)}`;
  }
}

// ---------------------------------------------------------------------------
// search_files and find_files: grep and find through the shell runner

interface CommandOutput {
  stdout: string;
  stderr: string;
  code: number;
}

/** One shell word in single quotes, line breaks made blanks. */
function shellQuote(value: string): string {
  return `'${value.replace(/\r?\n|\r/g, " ").replace(/'/g, `'\\''`)}'`;
}

/** A folder that begins with "-" would be read as an option. */
function folderArgument(folder: string): string {
  return shellQuote(folder.startsWith("-") ? `./${folder}` : folder);
}

function resultLimit(value: unknown, fallback: number): number {
  const n = numberInput(value);
  return n === undefined ? fallback : Math.min(500, Math.max(1, Math.floor(n)));
}

function runShell(command: string): Promise<CommandOutput> {
  return invoke<CommandOutput>("run_shell_command", {
    command,
    cwd: null,
    background: false,
    timeout: 15,
    sandboxEnabled: isSandboxActive(),
    networkIsolation: isNetworkIsolationActive(),
    extraWritablePaths: [],
  });
}

function outputLines(stdout: string): string {
  return stdout.replace(/\r\n/g, "\n").trim();
}

function searchFilesCommand(input: ToolInput): { command: string; limit: number } {
  const limit = resultLimit(input.max_results, 50);
  const include = text(input, "include");
  const parts = ["grep -rn --color=never"];
  if (include !== "") parts.push(`--include=${shellQuote(include)}`);
  // "-e" and "--" keep a pattern or folder beginning with "-" from becoming an option.
  parts.push("-e", shellQuote(text(input, "pattern")), "--", folderArgument(text(input, "path")));
  return { command: `${parts.join(" ")} | head -n ${limit}`, limit };
}

async function searchFiles(input: ToolInput): Promise<string> {
  const { command, limit } = searchFilesCommand(input);
  try {
    const out = await runShell(command);
    const found = outputLines(out.stdout);
    if (found !== "") {
      const n = found.split("\n").length;
      return `Found ${n}${n >= limit ? "+" : ""} matches:\n${found}`;
    }
    if (out.code === 1) return "No matches found.";
    const stderr = out.stderr.trim();
    return stderr !== "" ? `Error: ${stderr}` : "No matches found.";
  } catch (reason) {
    return `Error searching files: ${errorMessage(reason)}`;
  }
}

function findFilesCommand(input: ToolInput): { command: string; limit: number } {
  const limit = resultLimit(input.max_results, 100);
  const command =
    `find ${folderArgument(text(input, "path"))} -name ${shellQuote(text(input, "pattern"))}` +
    ` -not -path '*/node_modules/*' -not -path '*/.git/*' 2>/dev/null | head -n ${limit}`;
  return { command, limit };
}

async function findFiles(input: ToolInput): Promise<string> {
  const { command, limit } = findFilesCommand(input);
  try {
    const out = await runShell(command);
    const found = outputLines(out.stdout);
    if (found === "") return "No files found matching the pattern.";
    const n = found.split("\n").length;
    return `Found ${n}${n >= limit ? "+" : ""} files:\n${found}`;
  } catch (reason) {
    return `Error finding files: ${errorMessage(reason)}`;
  }
}

// ---------------------------------------------------------------------------
// Definitions

export const readFileTool: ToolDefinition = {
  name: "read_file",
  description:
    "读取文件内容。支持文本文件、图片（png/jpg/gif/webp，返回视觉内容）、PDF（提取文字）、Office 文档（.docx/.xlsx/.pptx，提取文字）和压缩包（.zip/.tar.gz，列出内容）。文本文件支持 offset（起始行号）和 limit（读取行数）参数进行分段读取。",
  inputSchema: {
    type: "object",
    properties: {
      path: { type: "string", description: "Absolute path to the file to read" },
      offset: {
        type: "number",
        description: "Line number to start reading from (0-based). Only use when the file is too large to read at once.",
      },
      limit: { type: "number", description: "Number of lines to read. Only use when the file is too large to read at once." },
    },
    required: ["path"],
  },
  execute: (input) => readFile(input),
  isConcurrencySafe: true,
};

export const writeFileTool: ToolDefinition = {
  name: "write_file",
  description:
    "将内容写入文件。文件不存在则创建，已存在则覆盖。仅用于创建新文件；已存在文件的局部修改必须用 edit_file（整覆盖会丢失未明确修改的 section）。仅支持纯文本，不能创建二进制文件（.docx/.xlsx 等）。",
  inputSchema: {
    type: "object",
    properties: {
      path: { type: "string", description: "Absolute path to the file to write" },
      content: { type: "string", description: "Content to write to the file" },
    },
    required: ["path", "content"],
  },
  execute: (input, context) => writeFile(input, context),
  isConcurrencySafe: false,
};

export const editFileTool: ToolDefinition = {
  name: "edit_file",
  description: "通过精确匹配替换来编辑文件。局部修改文件时使用，比 write_file 更安全。old_content 必须与文件中的文本完全匹配（包括空白和缩进）。",
  inputSchema: {
    type: "object",
    properties: {
      path: { type: "string", description: "Absolute path to the file to edit" },
      old_content: {
        type: "string",
        description: "The exact text to find and replace (must match exactly, including whitespace and indentation)",
      },
      new_content: { type: "string", description: "The new text to replace old_content with" },
    },
    required: ["path", "old_content", "new_content"],
  },
  execute: (input, context) => editFile(input, context),
  isConcurrencySafe: false,
};

export const listDirectoryTool: ToolDefinition = {
  name: "list_directory",
  description: "列出目录内容。返回文件和子目录名称及类型，按字母排序。",
  inputSchema: {
    type: "object",
    properties: { path: { type: "string", description: "Absolute path to the directory to list" } },
    required: ["path"],
  },
  execute: (input) => listDirectory(input),
  isConcurrencySafe: true,
};

export const searchFilesTool: ToolDefinition = {
  name: "search_files",
  description: "在目录中搜索文件内容（类似 grep）。搜索文件内容用这个，搜索文件名用 find_files。返回匹配行及其文件路径和行号。",
  inputSchema: {
    type: "object",
    properties: {
      pattern: { type: "string", description: "The text or regex pattern to search for" },
      path: { type: "string", description: "Directory to search in (absolute path)" },
      include: { type: "string", description: 'File glob pattern to include (e.g., "*.ts", "*.py")' },
      max_results: { type: "number", description: "Maximum number of matching lines to return (default 50)" },
    },
    required: ["pattern", "path"],
  },
  execute: (input) => searchFiles(input),
  isConcurrencySafe: true,
};

export const findFilesTool: ToolDefinition = {
  name: "find_files",
  description: "按文件名模式查找文件（类似 find 命令）。搜索文件名用这个，搜索文件内容用 search_files。返回匹配的文件路径列表。",
  inputSchema: {
    type: "object",
    properties: {
      pattern: { type: "string", description: 'File name pattern to search for (glob, e.g., "*.ts", "*.py", "README*")' },
      path: { type: "string", description: "Directory to search in (absolute path)" },
      max_results: { type: "number", description: "Maximum number of results to return (default 100)" },
    },
    required: ["pattern", "path"],
  },
  execute: (input) => findFiles(input),
  isConcurrencySafe: true,
};

export const FILE_TOOLS: readonly ToolDefinition[] = [
  readFileTool,
  writeFileTool,
  editFileTool,
  listDirectoryTool,
  searchFilesTool,
  findFilesTool,
];
