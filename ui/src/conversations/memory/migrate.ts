// One-time import of the older memory layouts into the global directory:
// the list "entries.json" and the single file "agents/tarvolen/memory.md".
// The old files stay where they are.

import { joinPath } from "../../base/pathUtils";
import { fs, path } from "../../platform";
import { normalizeMemorySource, type MemoryType } from "./paths";
import { scanMemoryFiles } from "./scan";
import { writeMemory } from "./write";

const CATEGORY_TYPES: Record<string, MemoryType | null> = {
  user_preference: "user",
  feedback: "feedback",
  project_knowledge: "project",
  conversation_fact: "project",
  decision: "project",
  action_item: "project",
  conversation_index: null,
};

let started: Promise<void> | null = null;

/** Runs the migration once per run; later calls wait for that one. */
export function migrateMemdirIfNeeded(): Promise<void> {
  started ??= migrate();
  return started;
}

/** Lets a test run the migration again. */
export function _resetMemdirMigration(): void {
  started = null;
}

async function readEntries(file: string): Promise<unknown[]> {
  try {
    const parsed: unknown = JSON.parse(await fs.readTextFile(file));
    return Array.isArray(parsed) ? parsed : [];
  } catch {
    return [];
  }
}

async function migrate(): Promise<void> {
  try {
    if ((await scanMemoryFiles(null)).length > 0) return;
    const tarvolenDir = joinPath(await path.homeDir(), ".tarvolen");
    let migrated = 0;

    const entries = await readEntries(joinPath(tarvolenDir, "memory", "entries.json"));
    let fromEntries = 0;
    for (const entry of entries) {
      const record = (typeof entry === "object" && entry !== null ? entry : {}) as Record<string, unknown>;
      const summary = typeof record.summary === "string" ? record.summary : "";
      const category = typeof record.category === "string" ? record.category : "";
      const type = Object.hasOwn(CATEGORY_TYPES, category) ? CATEGORY_TYPES[category] : "project";
      if (type === null) continue;
      try {
        if (!summary.trim() || typeof record.content !== "string") throw new Error("entry has no summary or content");
        await writeMemory({
          bypassScan: true,
          workspacePath: null,
          name: summary.slice(0, 80),
          description: summary,
          content: record.content,
          type,
          source: normalizeMemorySource(record.sourceType),
        });
        fromEntries++;
      } catch (error) {
        console.warn(`[Memdir] Failed to migrate entry "${summary}":`, error);
      }
    }
    if (entries.length > 0) console.info(`[Memdir] Migrated ${fromEntries} global entries from entries.json`);
    migrated += fromEntries;

    let legacy = "";
    try {
      legacy = (await fs.readTextFile(joinPath(tarvolenDir, "agents", "tarvolen", "memory.md"))).trim();
    } catch {
      // No legacy file.
    }
    if (legacy) {
      await writeMemory({
        bypassScan: true,
        workspacePath: null,
        name: "从旧版记忆迁移的内容",
        description: "旧版记忆文件的完整内容，已迁移到新系统",
        type: "project",
        source: "user_manual",
        content: legacy,
      });
      migrated++;
      console.info("[Memdir] Migrated legacy agents/tarvolen/memory.md");
    }

    if (migrated > 0) console.info(`[Memdir] Global migration complete: ${migrated} memories`);
  } catch (error) {
    console.warn("[Memdir] Migration failed (non-critical):", error);
  }
}
