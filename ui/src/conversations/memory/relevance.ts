// Recall at the start of each run: the memories most related to the request,
// with their full text, for the "relevant-memories" prompt section.

import { isMemoryStale, memoryStalenessNote } from "./memoryAge";
import type { MemoryType } from "./paths";
import { readMemoryFile, scanMemoryFilesCached, type MemoryHeader } from "./scan";

export interface RelevantMemory {
  filename: string;
  filePath: string;
  type: MemoryType;
  name: string;
  /** Possibly cut, with a note saying so. */
  content: string;
  updated: number;
  truncated: boolean;
}

const MAX_BY_SCORE = 5;
const MIN_ON_RECALL_CUE = 3;
const PER_MEMORY_CHARS = 4096;
const TOTAL_CHARS = 20_480;
const MIN_TOKEN_LENGTH = 2;
const DAY_MS = 86_400_000;
const CUT_NOTE = "[内容已截断 — 完整内容可调 read_memory 拉取]";

/** Words that show the user refers back to earlier talk. */
const RECALL_CUES = [
  "上次",
  "之前",
  "那个",
  "记得",
  "你说过",
  "跟你说过",
  "刚才",
  "忘了",
  "还记得",
  "提到过",
  "聊过",
  "讲过",
  "昨天",
  "前几天",
  "我们",
];

const CJK = /[\u4e00-\u9fff]/;

/** The trimmed request, or null when it is too short to search with. */
export function extractQueryText(text: string): string | null {
  const trimmed = text.trim();
  if (trimmed.length < 4) return null;
  if (!CJK.test(trimmed) && !/\s/.test(trimmed) && trimmed.length < 8) return null;
  return trimmed;
}

/** 2 per token in the name, 1 per token in the description, plus a bonus that fades with age. */
export function scoreMemory(header: Pick<MemoryHeader, "name" | "description" | "updated">, tokens: readonly string[], now = Date.now()): number {
  if (tokens.length === 0) return 0;
  const name = header.name.toLowerCase();
  const description = header.description.toLowerCase();
  let total = 0;
  for (const token of tokens) {
    if (name.includes(token)) total += 2;
    if (description.includes(token)) total += 1;
  }
  if (total > 0) total += 1 / (1 + Math.max(0, (now - header.updated) / DAY_MS));
  return total;
}

function cut(content: string): { content: string; truncated: boolean } {
  if (content.length <= PER_MEMORY_CHARS) return { content, truncated: false };
  let head = content.slice(0, PER_MEMORY_CHARS);
  const lastBreak = head.lastIndexOf("\n");
  if (lastBreak > PER_MEMORY_CHARS / 2) head = head.slice(0, lastBreak);
  return { content: `${head}\n\n${CUT_NOTE}`, truncated: true };
}

export async function findRelevantMemories(query: string, workspacePath?: string | null): Promise<RelevantMemory[]> {
  const global = await scanMemoryFilesCached(null);
  const project = workspacePath ? await scanMemoryFilesCached(workspacePath) : [];
  const candidates = [...global, ...project].filter((h) => !h.private);
  if (candidates.length === 0) return [];

  const now = Date.now();
  const tokens = query
    .toLowerCase()
    .split(/\s+/)
    .filter((t) => t.length >= MIN_TOKEN_LENGTH);
  const chosen = candidates
    .map((header) => ({ header, score: scoreMemory(header, tokens, now) }))
    .filter((c) => c.score > 0)
    .sort((a, b) => b.score - a.score || b.header.updated - a.header.updated)
    .slice(0, MAX_BY_SCORE)
    .map((c) => c.header);

  if (chosen.length < MIN_ON_RECALL_CUE && RECALL_CUES.some((cue) => query.includes(cue))) {
    const newest = [...candidates].sort((a, b) => b.updated - a.updated);
    for (const header of newest) {
      if (chosen.length >= MIN_ON_RECALL_CUE) break;
      if (!chosen.includes(header)) chosen.push(header);
    }
  }

  const out: RelevantMemory[] = [];
  let total = 0;
  for (const header of chosen) {
    if (total >= TOTAL_CHARS) break;
    const file = await readMemoryFile(header.filePath);
    if (!file) continue;
    const { content, truncated } = cut(file.content);
    if (total + content.length > TOTAL_CHARS) break;
    out.push({
      filename: header.filename,
      filePath: header.filePath,
      type: header.type,
      name: header.name,
      content,
      updated: header.updated,
      truncated,
    });
    total += content.length;
  }
  return out;
}

const utcDay = (ms: number) => new Date(ms).toISOString().slice(0, 10);

export function formatRelevantMemoriesSection(memories: readonly RelevantMemory[], now = Date.now()): string {
  if (memories.length === 0) return "";
  const elements = memories.map((m) => {
    const note = isMemoryStale(m.updated, now) ? `[${memoryStalenessNote(m.updated, now)}]\n\n` : "";
    return `<memory filename="${m.filename}" type="${m.type}" updated="${utcDay(m.updated)}">\n${note}${m.content}\n</memory>`;
  });
  return [
    "",
    "## 当前对话相关记忆",
    "以下是与本轮对话最相关的非私密记忆（按相关度排序）。优先使用这里的内容回答，无需重复调用 read_memory。",
    "",
    elements.join("\n\n"),
  ].join("\n");
}
