import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setLocaleSetting, useSettingsStore } from "../settings";
import { useWorkspaceStore } from "../skills/workspaceStore";
import { installDisk, settle, type Disk } from "../conversations/testing";
import { GLOBAL_DIR, HOME, projectDir, putMemory } from "../conversations/memory/testing";
import { _resetScanCache, readMemoryFile } from "../conversations/memory";
import { MemoryAuditDialog } from "./MemoryAuditDialog";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

describe("MemoryAuditDialog", () => {
  let disk: Disk;
  let container: HTMLDivElement;
  let root: Root;

  beforeEach(() => {
    _resetScanCache();
    disk = installDisk(HOME);
    setLocaleSetting("en-US");
    useWorkspaceStore.setState({ recentPaths: ["/w"] });
    useSettingsStore.setState({ shouldRunMemoryAudit: true, hasRunSensitiveAudit_v015: false });
    container = document.createElement("div");
    document.body.append(container);
    root = createRoot(container);
  });
  afterEach(() => {
    act(() => root.unmount());
    container.remove();
    disk.uninstall();
    setLocaleSetting("system");
  });

  async function show() {
    await act(async () => root.render(<MemoryAuditDialog />));
    await act(settle);
  }

  const button = (label: string) =>
    [...container.querySelectorAll("button")].find((b) => b.textContent === label) as HTMLButtonElement;

  it("offers the non-private memories that look sensitive and marks the checked ones private", async () => {
    putMemory(disk, GLOBAL_DIR, "user_phone.md", { name: "Phone", content: "13812345678" });
    putMemory(disk, GLOBAL_DIR, "user_pay.md", { name: "Pay", description: "年薪 500000元" });
    putMemory(disk, GLOBAL_DIR, "user_hidden.md", { name: "Hidden", content: "13812345678", private: true });
    putMemory(disk, GLOBAL_DIR, "user_plain.md", { name: "Plain" });
    putMemory(disk, projectDir("/w"), "project_card.md", { name: "Card", content: "6222021234567890123" });
    await show();

    expect(container.textContent).toContain("Memory safety check");
    expect(container.textContent).toContain("3 memories appear to contain sensitive information.");
    const rows = [...container.querySelectorAll('[data-testid="memory-audit-row"]')].map((r) => r.textContent);
    expect(rows.sort()).toEqual([
      "Cardproject_card.mdBank card",
      "Payuser_pay.mdSalary / financial",
      "Phoneuser_phone.mdMobile number",
    ]);
    expect(useSettingsStore.getState().shouldRunMemoryAudit).toBe(false);
    expect(container.textContent).toContain("3 selected");

    const payBox = container.querySelector('input[aria-label="Pay"]') as HTMLInputElement;
    await act(async () => payBox.click());
    expect(container.textContent).toContain("2 selected");
    await act(async () => button("Mark all as private").click());
    await act(settle);

    const privateOf = async (path: string) => (await readMemoryFile(path))!.header.private;
    expect(await privateOf(`${GLOBAL_DIR}/user_phone.md`)).toBe(true);
    expect(await privateOf(`${projectDir("/w")}/project_card.md`)).toBe(true);
    expect(await privateOf(`${GLOBAL_DIR}/user_pay.md`)).toBe(false);
    expect(container.querySelector('[data-testid="memory-audit-dialog"]')).toBeNull();
    expect(useSettingsStore.getState().hasRunSensitiveAudit_v015).toBe(true);
  });

  it("marks the audit done without showing anything when nothing matches", async () => {
    putMemory(disk, GLOBAL_DIR, "user_plain.md", { name: "Plain" });
    await show();
    expect(container.querySelector('[data-testid="memory-audit-dialog"]')).toBeNull();
    expect(useSettingsStore.getState()).toMatchObject({ shouldRunMemoryAudit: false, hasRunSensitiveAudit_v015: true });
  });

  it("closes on Skip for now, changing no memory, and does not run again", async () => {
    putMemory(disk, GLOBAL_DIR, "user_phone.md", { name: "Phone", content: "13812345678" });
    await show();
    await act(async () => button("Skip for now").click());
    expect(container.querySelector('[data-testid="memory-audit-dialog"]')).toBeNull();
    expect((await readMemoryFile(`${GLOBAL_DIR}/user_phone.md`))!.header.private).toBe(false);
    expect(useSettingsStore.getState().hasRunSensitiveAudit_v015).toBe(true);
    act(() => useSettingsStore.getState().setShouldRunMemoryAudit(true));
    await act(settle);
    expect(container.querySelector('[data-testid="memory-audit-dialog"]')).toBeNull();
  });

  it("stays away once the audit has run", async () => {
    useSettingsStore.setState({ hasRunSensitiveAudit_v015: true });
    putMemory(disk, GLOBAL_DIR, "user_phone.md", { name: "Phone", content: "13812345678" });
    const reads = vi.spyOn(disk.fake.api.core, "invoke");
    await show();
    expect(reads).not.toHaveBeenCalled();
    expect(container.querySelector('[data-testid="memory-audit-dialog"]')).toBeNull();
  });
});
