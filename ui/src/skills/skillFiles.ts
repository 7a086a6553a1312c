// Walking and copying a skill's (or agent's) folder. Symbolic links are never
// followed, so a link cannot pull a file from elsewhere into a copy or loop
// the walk; hidden entries are left out, which also keeps a skill's history
// and backups from travelling with it.

import { joinPath } from "../base/pathUtils";
import { fs } from "../platform";

/** Whether an entry is left out of a walk; `isDirectory` tells its kind. */
export type SkipEntry = (name: string, isDirectory: boolean) => boolean;

export const skipHidden: SkipEntry = (name) => name.startsWith(".");

/**
 * The files below `dir`, as "/"-separated paths relative to it, depth first
 * in the order the folder lists them. Listing failures are thrown.
 */
export async function walkFiles(dir: string, skip: SkipEntry = skipHidden): Promise<string[]> {
  const out: string[] = [];
  const walk = async (relative: string): Promise<void> => {
    const entries = await fs.readDir(relative === "" ? dir : joinPath(dir, relative));
    for (const entry of entries) {
      if (entry.isSymlink || skip(entry.name, entry.isDirectory)) continue;
      const path = relative === "" ? entry.name : `${relative}/${entry.name}`;
      if (entry.isDirectory) await walk(path);
      else if (entry.isFile) out.push(path);
    }
  };
  await walk("");
  return out;
}

/** Copies the files of `from` into `to` byte for byte, creating folders; answers the relative paths copied. */
export async function copyFolderFiles(from: string, to: string, skip: SkipEntry = skipHidden): Promise<string[]> {
  const files = await walkFiles(from, skip);
  await fs.mkdir(to, { recursive: true });
  for (const file of files) {
    const target = joinPath(to, file);
    const slash = file.lastIndexOf("/");
    if (slash > 0) await fs.mkdir(joinPath(to, file.slice(0, slash)), { recursive: true });
    await fs.writeFile(target, await fs.readFile(joinPath(from, file)));
  }
  return files;
}
