// Bringing skills and agents in and out from the toolbox: the folder upload
// of both tabs, reading a skill package the user picks, and exporting one.
// Each tells the user how it went in a toast.

import { joinPath } from "../../../base/pathUtils";
import { addToast } from "../../../base/toastStore";
import { dialog, errorText, fs, path } from "../../../platform";
import { formatMessage, getMessages } from "../../../settings";
import { useDiscoveryStore, type SkillDefinition } from "../../../skills";
import { importAgentFolder, importSkillFolder } from "../../../skills/folderImport";
import { exportSkillPackage } from "../../../skills/packages/skillPackage";

const PACKAGE_FILTER = { name: "Skill Package", extensions: ["askill"] };

/** Asks for a folder and imports it as a skill (or an agent), replacing one of the same name. */
export async function uploadFolder(kind: "skills" | "agents"): Promise<void> {
  const tb = getMessages().toolbox;
  try {
    const folder = await dialog.open({ directory: true });
    if (typeof folder !== "string") return;
    const result = kind === "skills" ? await importSkillFolder(folder, { overwrite: true }) : await importAgentFolder(folder, { overwrite: true });
    if (!result.ok) {
      addToast({ type: "error", title: tb.uploadFailed, message: result.message });
      return;
    }
    await useDiscoveryStore.getState().refresh();
    addToast({ type: "success", title: tb.uploadSuccess, message: formatMessage(tb.uploadSuccessDetail, { name: result.name, count: result.fileCount }) });
  } catch (error) {
    console.error("Upload folder failed:", error);
    addToast({ type: "error", title: tb.uploadFailed, message: errorText(error) });
  }
}

/** The bytes of the skill package the user picks, or null when none was picked. */
export async function pickSkillPackage(): Promise<Uint8Array | null> {
  const file = await dialog.open({ filters: [{ ...PACKAGE_FILTER, extensions: ["askill", "zip"] }] });
  return typeof file === "string" ? fs.readFile(file) : null;
}

/** Where packages are unpacked: the user's own skill folder. */
export async function userSkillsBase(): Promise<string> {
  return joinPath(await path.homeDir(), ".tarvolen", "skills");
}

/** Packs the skill's folder into the ".askill" file the user names. */
export async function exportSkill(skill: SkillDefinition): Promise<void> {
  const tb = getMessages().toolbox;
  try {
    const target = await dialog.save({ defaultPath: `${skill.name}.askill`, filters: [PACKAGE_FILTER] });
    if (!target) return;
    await fs.writeFile(target, await exportSkillPackage(skill.skillDir));
    addToast({ type: "success", title: tb.exportSuccess, message: `"${skill.name}"` });
  } catch (error) {
    console.error("Export skill failed:", error);
    addToast({ type: "error", title: tb.exportFailed, message: errorText(error) });
  }
}
