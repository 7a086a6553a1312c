// The interface's side of the native atomic writes: a temporary file beside
// the target, flushed to disk and renamed over it, so a reader or a crash
// never sees half a file; and of the appends that add whole lines to a file.
// Failures reject with the native error text.

import { invoke } from "../platform";

export interface BackupWrite {
  wrote: boolean;
  /** Where the old content was kept; null when the target did not exist. */
  backupPath: string | null;
}

export async function atomicWriteText(path: string, content: string): Promise<void> {
  await invoke("atomic_write_text", { path, content });
}

/**
 * Adds lines to the end of a text file (made, with its folders, when
 * missing) and flushes them to disk. A last line that a crash cut short is
 * closed first, so it never runs into the new ones.
 */
export async function appendLines(path: string, content: string): Promise<void> {
  await invoke("append_lines", { path, content });
}

/** Writes atomically after copying the current file to "." + name + ".backup." + milliseconds. */
export async function atomicWriteWithBackup(path: string, content: string): Promise<BackupWrite> {
  const answer = await invoke<{ wrote: boolean; backup_path: string | null }>("atomic_write_with_backup", {
    path,
    content,
  });
  return { wrote: answer.wrote, backupPath: answer.backup_path };
}

/** Puts a backup made by `atomicWriteWithBackup` back in place of the target; the backup is consumed. */
export async function restoreFromBackup(target: string, backup: string): Promise<void> {
  await invoke("restore_from_backup", { target, backup });
}
