// Test helpers for the memory modules: where the fake home's memory
// directories are, and memory files put in place directly.

import { renderMemoryFile, type MemoryFileFields } from "./memoryFile";
import { projectKeyForPath } from "./paths";
import type { Disk } from "../testing";

export const HOME = "/home/tester";
export const GLOBAL_DIR = `${HOME}/.tarvolen/memory`;
export const projectDir = (workspace: string) => `${HOME}/.tarvolen/projects/${projectKeyForPath(workspace)}/memory`;

/** Puts a memory file in place; the fields not given get plain defaults. */
export function putMemory(
  disk: Disk,
  dir: string,
  fileName: string,
  fields: Partial<MemoryFileFields> = {},
): string {
  const path = `${dir}/${fileName}`;
  disk.put(
    path,
    renderMemoryFile({
      name: fileName.replace(/\.md$/, ""),
      description: `about ${fileName}`,
      type: "project",
      source: "user_manual",
      created: 1_000,
      updated: 1_000,
      accessCount: 0,
      private: false,
      content: `body of ${fileName}`,
      ...fields,
    }),
  );
  return path;
}
