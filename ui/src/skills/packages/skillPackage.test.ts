import { strToU8, zipSync } from "fflate";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { HOME, installSkillDisk, skillMd, type SkillDisk } from "../testing";
import { readZip } from "./archives";
import { ConflictError, exportSkillPackage, importSkillPackage, validateSkillPackage } from "./skillPackage";

const BASE = `${HOME}/.tarvolen/skills`;
const MiB = 1024 * 1024;
let disk: SkillDisk;

beforeEach(() => {
  disk = installSkillDisk();
});
afterEach(() => disk.uninstall());

const zip = (files: Record<string, string | Uint8Array>) =>
  zipSync(Object.fromEntries(Object.entries(files).map(([name, data]) => [name, typeof data === "string" ? strToU8(data) : data])));

/** Rewrites the uncompressed size the central directory declares for its last entry. */
function declareSize(archive: Uint8Array, size: number): Uint8Array {
  const out = archive.slice();
  for (let at = out.length - 22; at >= 0; at--) {
    if (out[at] === 0x50 && out[at + 1] === 0x4b && out[at + 2] === 0x01 && out[at + 3] === 0x02) {
      new DataView(out.buffer).setUint32(at + 24, size, true);
      break;
    }
  }
  return out;
}

describe("skill packages", () => {
  it("exports a skill folder and imports it back byte for byte, leaving out what never travels", async () => {
    const png = Uint8Array.from([0x89, 0x50, 0x4e, 0x47, 0, 255, 13, 10]);
    const src = `${HOME}/work/report`;
    disk.put(`${src}/SKILL.md`, skillMd("weekly-report"));
    disk.put(`${src}/assets/logo.png`, png);
    disk.put(`${src}/templates/week.md`, "# Week");
    disk.put(`${src}/.history/index.jsonl`, "{}");
    disk.put(`${src}/.SKILL.md.backup.1`, "old");
    disk.put(`${src}/node_modules/x/index.js`, "x");
    disk.put(`${src}/assets/Thumbs.db`, "thumbs");

    const bytes = await exportSkillPackage(src);
    expect(readZip(bytes).map((e) => e.name).sort()).toEqual(["SKILL.md", "assets/logo.png", "templates/week.md"]);
    expect(validateSkillPackage(bytes)).toBeUndefined();

    const result = await importSkillPackage(bytes, BASE);
    expect(result.name).toBe("weekly-report");
    expect(result.targetDir).toBe(`${BASE}/weekly-report`);
    expect(result.files.sort()).toEqual(["SKILL.md", "assets/logo.png", "templates/week.md"]);
    expect(disk.bytes(`${BASE}/weekly-report/assets/logo.png`)).toEqual(png);
  });

  it("takes the folder holding SKILL.md as the skill, stripping its name only from the front of entries", async () => {
    const bytes = zip({
      "pkg/SKILL.md": skillMd("pdf-tools"),
      "pkg/references/api.md": "api",
      "pkg/.DS_Store": "x",
      "docs/pkg/notes.md": "outside the folder",
      "pkg/__pycache__/a.pyc": "x",
    });
    const result = await importSkillPackage(bytes, BASE);
    expect(result.files).toEqual(["SKILL.md", "references/api.md", "docs/pkg/notes.md"]);
    expect(disk.read(`${BASE}/pdf-tools/docs/pkg/notes.md`)).toBe("outside the folder");
  });

  it("answers each problem with its code, checking declared sizes before inflating anything", () => {
    const zeros = (n: number) => new Uint8Array(n);
    const cases: [string, Uint8Array, string, string][] = [
      ["too large", new Uint8Array(50 * MiB + 1), "ARCHIVE_TOO_LARGE", "Archive exceeds 50MB limit"],
      ["not a zip", strToU8("PK? not really"), "INVALID_ZIP", "File is not a valid zip archive"],
      ["no SKILL.md", zip({ "skill.md": skillMd("x") }), "NO_SKILL_MD", "Archive does not contain SKILL.md"],
      ["dots in a file name", zip({ "SKILL.md": skillMd("x"), "notes..md": "x" }), "PATH_TRAVERSAL", "Unsafe path detected: notes..md"],
      ["absolute path", zip({ "SKILL.md": skillMd("x"), "/etc/cron.d/x": "x" }), "PATH_TRAVERSAL", "Unsafe path detected: /etc/cron.d/x"],
      ["backslash", zip({ "SKILL.md": skillMd("x"), "a\\b": "x" }), "PATH_TRAVERSAL", "Unsafe path detected: a\\b"],
      ["one file over 10 MiB", zip({ "SKILL.md": skillMd("x"), "big.bin": zeros(10 * MiB + 1) }), "FILE_TOO_LARGE", 'File "big.bin" exceeds 10MB limit'],
      [
        "over 50 MiB in all",
        zip(Object.fromEntries([["SKILL.md", skillMd("x")], ...[1, 2, 3, 4, 5, 6].map((i) => [`part${i}.bin`, zeros(9 * MiB)])])),
        "ARCHIVE_TOO_LARGE",
        "Archive exceeds 50MB limit",
      ],
      ["name with a slash", zip({ "SKILL.md": skillMd("a/b") }), "NO_NAME", 'SKILL.md is missing a valid "name" field in frontmatter'],
      ["no name", zip({ "SKILL.md": "---\ndescription: d\n---\nbody" }), "NO_NAME", 'SKILL.md is missing a valid "name" field in frontmatter'],
    ];
    for (const [what, bytes, code, message] of cases) expect([what, validateSkillPackage(bytes)]).toEqual([what, { code, message }]);
  });

  it("refuses an entry that inflates to more than it declares", async () => {
    const honest = zip({ "SKILL.md": skillMd("bomb"), "x.bin": new Uint8Array(4 * MiB) });
    // x.bin now claims 10 bytes: it passes the checks, and inflating it stops there.
    const lying = declareSize(honest, 10);
    expect(validateSkillPackage(lying)).toBeUndefined();
    await expect(importSkillPackage(lying, BASE)).rejects.toThrow("File is not a valid zip archive");
    expect(disk.has(`${BASE}/bomb`)).toBe(false);
  });

  it("asks before replacing a skill, and an overwrite leaves the files the package does not hold", async () => {
    disk.put(`${BASE}/notes/SKILL.md`, skillMd("notes", "old"));
    disk.put(`${BASE}/notes/references/mine.md`, "kept");
    const bytes = zip({ "SKILL.md": skillMd("notes", "new") });
    const conflict = await importSkillPackage(bytes, BASE).catch((error: unknown) => error);
    expect(conflict).toBeInstanceOf(ConflictError);
    expect(conflict).toMatchObject({ name: "ConflictError", message: 'Skill "notes" already exists', skillName: "notes", targetDir: `${BASE}/notes` });
    expect(disk.read(`${BASE}/notes/SKILL.md`)).toContain("old");

    await importSkillPackage(bytes, BASE, { overwrite: true });
    expect(disk.read(`${BASE}/notes/SKILL.md`)).toContain("new");
    expect(disk.read(`${BASE}/notes/references/mine.md`)).toBe("kept");
  });
});
