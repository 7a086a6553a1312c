import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { isBuiltinSkill } from "./builtinCatalogue";
import { importAgentFolder, importSkillFolder } from "./folderImport";
import { HOME, installSkillDisk, skillMd, type SkillDisk } from "./testing";

let disk: SkillDisk;
beforeEach(() => {
  disk = installSkillDisk();
});
afterEach(() => disk.uninstall());

const PICKED = `${HOME}/Downloads/tools`;

describe("folder import", () => {
  it("copies the folder under the name its SKILL.md gives, and again with overwrite into the union", async () => {
    disk.put(`${PICKED}/SKILL.md`, skillMd("pdf-tools"));
    disk.put(`${PICKED}/scripts/run.sh`, "echo run");
    expect(await importSkillFolder(PICKED, { overwrite: true })).toEqual({ ok: true, name: "pdf-tools", fileCount: 2 });
    expect(disk.read(`${HOME}/.tarvolen/skills/pdf-tools/scripts/run.sh`)).toBe("echo run");

    disk.put(`${PICKED}/references/new.md`, "new");
    disk.put(`${HOME}/.tarvolen/skills/pdf-tools/references/mine.md`, "mine");
    expect(await importSkillFolder(PICKED, { overwrite: true })).toEqual({ ok: true, name: "pdf-tools", fileCount: 3 });
    expect(disk.below(`${HOME}/.tarvolen/skills/pdf-tools`).filter((p) => p.includes("."))).toEqual([
      "SKILL.md",
      "references/mine.md",
      "references/new.md",
      "scripts/run.sh",
    ]);
    expect(await importSkillFolder(PICKED)).toEqual({ ok: false, code: "ALREADY_EXISTS", message: 'Skill "pdf-tools" already exists' });
  });

  it("answers what is wrong with a folder", async () => {
    const cases: [string, string, Record<string, string>, object][] = [
      ["skill", "lower", { "skill.md": skillMd("x") }, { code: "NO_SKILL_MD", message: "Folder does not contain SKILL.md" }],
      ["skill", "slash", { "SKILL.md": skillMd("a/b") }, { code: "NO_NAME", message: 'SKILL.md is missing a valid "name" field in frontmatter' }],
      ["skill", "dots", { "SKILL.md": skillMd("..") }, { code: "NO_NAME" }],
      ["skill", "no-front", { "SKILL.md": "# just text" }, { code: "NO_NAME" }],
      ["agent", "none", { "SKILL.md": skillMd("x") }, { code: "NO_AGENT_MD", message: "Folder does not contain AGENT.md" }],
      ["agent", "number", { "AGENT.md": "---\nname: 7\n---\nprompt" }, { code: "NO_NAME", message: 'AGENT.md is missing a valid "name" field in frontmatter' }],
    ];
    for (const [kind, folder, files, expected] of cases) {
      const dir = `${HOME}/picked/${folder}`;
      for (const [name, text] of Object.entries(files)) disk.put(`${dir}/${name}`, text);
      const result = kind === "skill" ? await importSkillFolder(dir) : await importAgentFolder(dir);
      expect([folder, result]).toEqual([folder, expect.objectContaining({ ok: false, ...expected })]);
    }
  });

  it("imports an agent into the agents folder, leaving hidden entries behind", async () => {
    disk.put(`${PICKED}/AGENT.md`, "---\nname: reviewer\n---\nReview code.");
    disk.put(`${PICKED}/.git/config`, "[core]");
    expect(await importAgentFolder(PICKED)).toEqual({ ok: true, name: "reviewer", fileCount: 1 });
    expect(disk.below(`${HOME}/.tarvolen/agents/reviewer`)).toEqual(["AGENT.md"]);
  });
});

describe("the built-in catalogue", () => {
  it("counts a skill as built-in by its folder or its name", () => {
    expect(isBuiltinSkill({ name: "pdf", filePath: `${HOME}/.tarvolen/skills/pdf/SKILL.md` })).toBe(true);
    expect(isBuiltinSkill({ name: "mine", filePath: "/opt/tarvolen/builtin-skills/mine/SKILL.md" })).toBe(true);
    expect(isBuiltinSkill({ name: "mine", filePath: `${HOME}/.tarvolen/skills/mine/SKILL.md` })).toBe(false);
  });
});
