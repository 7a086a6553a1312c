import { createHash } from "node:crypto";
import { gzipSync, strToU8, zipSync } from "fflate";
import { waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { useToastStore } from "../../../base/toastStore";
import type { FakePlatform } from "../../../platform/fake";
import { useSettingsStore } from "../../../settings";
import { readZip } from "../../../skills/packages/archives";
import { $, HOME, USER, click, flush, mountToolbox, rowNames, setUpToolbox, skillMd, tearDownToolbox, type } from "../testing";

let fake: FakePlatform;
beforeEach(() => {
  fake = setUpToolbox();
  fake.files.write(`${USER}/memo/SKILL.md`, skillMd("memo", "Writes memos"));
});
afterEach(() => tearDownToolbox(fake));

const lastToast = () => useToastStore.getState().toasts.at(-1);
const openMenu = async (item: string) => {
  await click($("skills-add-menu"));
  await click($(item));
  await flush();
};

describe("bringing skills in and out", () => {
  it("uploads a folder as a skill, and as an agent on the agents tab", async () => {
    fake.files.write(`${HOME}/Downloads/tools/SKILL.md`, skillMd("pdf-tools", "PDF helpers"));
    fake.files.write(`${HOME}/Downloads/tools/scripts/x.sh`, "echo");
    fake.files.write(`${HOME}/Downloads/bot/AGENT.md`, "---\nname: reviewer\ndescription: Reviews\n---\nReview.");
    fake.desktop.dialogAnswers.push(`${HOME}/Downloads/tools`, `${HOME}/Downloads/empty`);
    await mountToolbox();
    await openMenu("skills-upload");
    expect(fake.desktop.dialogRequests.at(-1)).toMatchObject({ kind: "open", args: { directory: true } });
    expect(lastToast()).toMatchObject({ type: "success", title: "Import Successful", message: '"pdf-tools" (2 files)' });
    expect(rowNames()).toContain("pdf-tools");

    await openMenu("skills-upload");
    expect(lastToast()).toMatchObject({ type: "error", title: "Import Failed", message: "Folder does not contain SKILL.md" });

    fake.desktop.dialogAnswers.push(`${HOME}/Downloads/bot`);
    await click($("toolbox-tab-agents"));
    await flush();
    await click($("agents-add-menu"));
    await click($("agents-upload"));
    await flush();
    expect(lastToast()).toMatchObject({ title: "Import Successful", message: '"reviewer" (1 files)' });
    expect($("agent-row-reviewer")).not.toBeNull();
  });

  it("imports a package, asking before it replaces a skill, and refuses a bad one with its reason", async () => {
    fake.files.write(`${HOME}/Downloads/memo.askill`, zipSync({ "memo/SKILL.md": strToU8(skillMd("memo", "New memos")) }));
    fake.files.write(`${HOME}/Downloads/bad.zip`, zipSync({ "README.md": strToU8("hi") }));
    fake.desktop.dialogAnswers.push(`${HOME}/Downloads/bad.zip`, `${HOME}/Downloads/memo.askill`);
    await mountToolbox();
    await openMenu("skills-import-package");
    expect(fake.desktop.dialogRequests.at(-1)?.args).toMatchObject({ filters: [{ name: "Skill Package", extensions: ["askill", "zip"] }] });
    expect(lastToast()).toMatchObject({ title: "Import failed", message: "Archive does not contain SKILL.md" });

    await openMenu("skills-import-package");
    expect($("confirm-dialog")!.textContent).toContain('A skill named "memo" is already installed. Overwrite replaces the existing content.');
    expect(fake.files.read(`${USER}/memo/SKILL.md`)).toContain("Writes memos");
    await click($("confirm-dialog-confirm"));
    await flush();
    expect(fake.files.read(`${USER}/memo/SKILL.md`)).toContain("New memos");
    expect(lastToast()).toMatchObject({ title: "Import succeeded", message: '"memo"' });
  });

  it("exports the selected skill as a package", async () => {
    fake.files.mkdir(`${HOME}/Desktop`);
    fake.desktop.dialogAnswers.push(`${HOME}/Desktop/memo.askill`);
    await mountToolbox();
    await click($("skill-detail-menu"));
    await click($("skill-export"));
    await flush();
    expect(fake.desktop.dialogRequests.at(-1)).toMatchObject({ kind: "save", args: { defaultPath: "memo.askill", filters: [{ name: "Skill Package", extensions: ["askill"] }] } });
    expect(lastToast()).toMatchObject({ title: "Export Successful", message: '"memo"' });
    expect(readZip(fake.files.readBytes(`${HOME}/Desktop/memo.askill`)!).map((e) => e.name)).toEqual(["SKILL.md"]);
  });

  it("installs from a registry with its progress, offers an overwrite when the skill exists, and selects it", async () => {
    const tarball = (() => {
      const data = strToU8(skillMd("cooper", "Cooperates"));
      const header = new Uint8Array(512);
      header.set(strToU8("package/SKILL.md"), 0);
      header.set(strToU8(data.length.toString(8).padStart(11, "0")), 124);
      header[156] = 0x30;
      const out = new Uint8Array(512 + 512 + 1024);
      out.set(header, 0);
      out.set(data, 512);
      return gzipSync(out);
    })();
    useSettingsStore.setState({ skillRegistry: "https://npm.example.test" });
    fake.http.route("https://npm.example.test/cooper", {
      body: JSON.stringify({
        "dist-tags": { latest: "2.1.0" },
        versions: { "2.1.0": { dist: { tarball: "https://npm.example.test/cooper.tgz", integrity: `sha512-${createHash("sha512").update(tarball).digest("base64")}` } } },
      }),
    });
    fake.http.route("https://npm.example.test/cooper.tgz", { body: tarball });
    fake.files.write(`${USER}/cooper/SKILL.md`, skillMd("cooper", "Old"));
    await mountToolbox();
    await openMenu("skills-install-registry");
    expect(($("registry-install-registry") as HTMLInputElement).placeholder).toBe("https://npm.example.test");
    await type($("registry-install-name"), " cooper ");
    await click($("registry-install-submit"));
    await waitFor(() => expect($("install-outcome")?.textContent).toBe('Skill "cooper" already exists'));
    await click($("registry-install-overwrite"));
    await waitFor(() => expect($("install-outcome")?.textContent).toBe('Skill "cooper" installed successfully'));
    await flush();
    expect($("registry-install-submit")).toBeNull();
    expect(fake.files.read(`${USER}/cooper/SKILL.md`)).toContain("Cooperates");
    expect($("skill-detail")!.querySelector("h2")!.textContent).toBe("cooper");
  });
});
