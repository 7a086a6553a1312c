// Test support for the skill modules: the fake platform with its file system
// in memory and the native atomic writes, backups and restores answered from
// it the way the native side does them.

import { createFakePlatform, type FakePlatform } from "../platform/fake";

export const HOME = "/home/tester";

export interface SkillDisk {
  fake: FakePlatform;
  put(path: string, data: string | Uint8Array): void;
  read(path: string): string | undefined;
  bytes(path: string): Uint8Array | undefined;
  has(path: string): boolean;
  /** Every file and folder below `dir`, relative to it. */
  below(dir: string): string[];
  uninstall(): void;
}

/** Answers the native atomic writes, backups and restores from the fake's files. */
export function answerAtomicWrites(fake: FakePlatform): FakePlatform {
  const files = fake.files;
  return fake
    .handle("atomic_write_text", ({ path, content }) => {
      files.write(String(path), String(content));
      return null;
    })
    .handle("atomic_write_with_backup", ({ path, content }) => {
      const target = String(path);
      let backup: string | null = null;
      if (files.exists(target)) {
        const slash = target.lastIndexOf("/");
        let stamp = Date.now();
        // Two backups in one millisecond would share a name; a test must not depend on the clock's grain.
        while (files.exists(`${target.slice(0, slash)}/.${target.slice(slash + 1)}.backup.${stamp}`)) stamp++;
        backup = `${target.slice(0, slash)}/.${target.slice(slash + 1)}.backup.${stamp}`;
        files.write(backup, files.readBytes(target)!);
      }
      files.write(target, String(content));
      return { wrote: true, backup_path: backup };
    })
    .handle("restore_from_backup", ({ target, backup }) => {
      const bytes = files.readBytes(String(backup));
      if (bytes === undefined) throw `backup not found: ${String(backup)}`;
      files.write(String(target), bytes);
      files.remove(String(backup));
      return null;
    });
}

export function installSkillDisk(home = HOME): SkillDisk {
  const fake = answerAtomicWrites(createFakePlatform({ dirs: { home } })).install();
  const files = fake.files;
  return {
    fake,
    put: (path, data) => files.write(path, data),
    read: (path) => files.read(path),
    bytes: (path) => files.readBytes(path),
    has: (path) => files.exists(path),
    below: (dir) =>
      files
        .list()
        .filter((p) => p.startsWith(`${dir}/`))
        .map((p) => p.slice(dir.length + 1)),
    uninstall: () => fake.uninstall(),
  };
}

/** A SKILL.md text. */
export const skillMd = (name: string, body = `# ${name}\n`, extra = "") => `---\nname: ${name}\ndescription: ${name} skill\n${extra}---\n\n${body}`;
