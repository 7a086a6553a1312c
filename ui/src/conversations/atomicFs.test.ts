import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { createFakePlatform, type FakePlatform } from "../platform/fake";
import { atomicWriteText, atomicWriteWithBackup, restoreFromBackup } from "./atomicFs";

let fake: FakePlatform;

beforeEach(() => {
  fake = createFakePlatform().install();
});

afterEach(() => fake.uninstall());

describe("atomic write wrappers", () => {
  it("send the native commands with their argument names and map the backup answer", async () => {
    fake
      .handle("atomic_write_text", null)
      .handle("atomic_write_with_backup", { wrote: true, backup_path: "/d/.n.md.backup.1718000000000" })
      .handle("restore_from_backup", null);
    await atomicWriteText("/d/n.md", "text");
    expect(await atomicWriteWithBackup("/d/n.md", "new")).toEqual({ wrote: true, backupPath: "/d/.n.md.backup.1718000000000" });
    await restoreFromBackup("/d/n.md", "/d/.n.md.backup.1718000000000");
    expect(fake.calls.map(({ cmd, args }) => [cmd, args])).toEqual([
      ["atomic_write_text", { path: "/d/n.md", content: "text" }],
      ["atomic_write_with_backup", { path: "/d/n.md", content: "new" }],
      ["restore_from_backup", { target: "/d/n.md", backup: "/d/.n.md.backup.1718000000000" }],
    ]);
  });

  it("pass the native error text on", async () => {
    fake.fail("atomic_write_text", "path has no parent: /").fail("restore_from_backup", "backup not found: /x");
    await expect(atomicWriteText("/", "x")).rejects.toBe("path has no parent: /");
    await expect(restoreFromBackup("/a", "/x")).rejects.toBe("backup not found: /x");
  });
});
