import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { projectDir, putMemory } from "../../../conversations/memory/testing";
import { READ, WRITE, settle, type Disk } from "../../../conversations/testing";
import { setUpPanelTest, tearDownPanelTest } from "../sections/testing";
import { MemoryListDialog, memoryListAgeLabel } from "./MemoryListDialog";
import { enUS } from "../../../settings/i18n/en-US";
import { zhCN } from "../../../settings/i18n/zh-CN";
import { ProjectInstructionsDialog } from "./ProjectInstructionsDialog";

const WORKSPACE = "/w/shop";
const INSTRUCTIONS = `${WORKSPACE}/.tarvolen/TARVOLEN.md`;

let disk: Disk;
beforeEach(() => {
  disk = setUpPanelTest();
});
afterEach(() => tearDownPanelTest(disk));

const escape = () => fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });

async function openInstructions(onClose = vi.fn()) {
  render(<ProjectInstructionsDialog open onClose={onClose} workspacePath={WORKSPACE} />);
  const editor = (await screen.findByTestId("instructions-editor")) as HTMLTextAreaElement;
  return { editor, onClose };
}

describe("ProjectInstructionsDialog", () => {
  it.each([
    ["a workspace without the folder", "Use pnpm."],
    ["an empty editor", ""],
  ])("saves %s by creating the folder and the file, then closes", async (_case, text) => {
    const { editor, onClose } = await openInstructions();
    expect(editor.value).toBe("");
    expect(editor.placeholder.split("\n")).toHaveLength(4);
    fireEvent.change(editor, { target: { value: text } });
    fireEvent.click(screen.getByTestId("instructions-save"));
    await waitFor(() => expect(onClose).toHaveBeenCalledOnce());
    expect(disk.read(INSTRUCTIONS)).toBe(text);
  });

  it("edits the file that is there", async () => {
    disk.put(INSTRUCTIONS, "Old rules");
    const { editor, onClose } = await openInstructions();
    await waitFor(() => expect(editor.value).toBe("Old rules"));
    fireEvent.change(editor, { target: { value: "New rules" } });
    fireEvent.click(screen.getByTestId("instructions-save"));
    await waitFor(() => expect(onClose).toHaveBeenCalledOnce());
    expect(disk.read(INSTRUCTIONS)).toBe("New rules");
  });

  it("keeps the dialog and the text after a failed save, and says why", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    disk.fail(WRITE, "TARVOLEN.md", 1, "disk is read-only");
    const { editor, onClose } = await openInstructions();
    fireEvent.change(editor, { target: { value: "Keep me" } });
    fireEvent.click(screen.getByTestId("instructions-save"));
    const alert = await screen.findByRole("alert");
    expect(alert.textContent).toBe("Failed to savedisk is read-only");
    expect(error).toHaveBeenCalledWith("Failed to save instructions:", "disk is read-only");
    expect(onClose).not.toHaveBeenCalled();
    expect((screen.getByTestId("instructions-editor") as HTMLTextAreaElement).value).toBe("Keep me");
    error.mockRestore();
  });

  it("closes on Escape without saving", async () => {
    const { editor, onClose } = await openInstructions();
    fireEvent.change(editor, { target: { value: "Draft" } });
    escape();
    expect(onClose).toHaveBeenCalledOnce();
    expect(disk.has(INSTRUCTIONS)).toBe(false);
  });

  it("reads the file afresh at each opening, dropping the last opening's draft", async () => {
    disk.put(INSTRUCTIONS, "First rules");
    const props = { onClose: vi.fn(), workspacePath: WORKSPACE };
    const { rerender } = render(<ProjectInstructionsDialog open {...props} />);
    const editor = (await screen.findByTestId("instructions-editor")) as HTMLTextAreaElement;
    await waitFor(() => expect(editor.value).toBe("First rules"));
    fireEvent.change(editor, { target: { value: "Unsaved draft" } });

    rerender(<ProjectInstructionsDialog open={false} {...props} />);
    disk.put(INSTRUCTIONS, "Second rules");
    rerender(<ProjectInstructionsDialog open {...props} />);
    await waitFor(() => expect((screen.getByTestId("instructions-editor") as HTMLTextAreaElement).value).toBe("Second rules"));
  });

  it("starts empty when the file cannot be read", async () => {
    disk.put(INSTRUCTIONS, "Secret rules");
    disk.fail(READ, "TARVOLEN.md");
    const { editor } = await openInstructions();
    expect(editor.value).toBe("");
  });
});

describe("memoryListAgeLabel", () => {
  const now = 1_700_000_000_000;
  const minutes = (n: number) => now - n * 60_000;
  it.each([
    [minutes(0), "0分钟前", "0 min ago"],
    [minutes(59), "59分钟前", "59 min ago"],
    [minutes(90), "1小时前", "1 h ago"],
    [minutes(24 * 60 - 1), "23小时前", "23 h ago"],
    [minutes(24 * 60), "1天前", "1 day ago"],
    [minutes(29 * 24 * 60), "29天前", "29 days ago"],
    [minutes(45 * 24 * 60), "1个月前", "1 month ago"],
    [minutes(61 * 24 * 60), "2个月前", "2 months ago"],
  ])("labels %i as %s / %s", (updated, zh, en) => {
    expect(memoryListAgeLabel(updated, now, zhCN)).toBe(zh);
    expect(memoryListAgeLabel(updated, now, enUS)).toBe(en);
  });
});

describe("MemoryListDialog", () => {
  const dir = projectDir(WORKSPACE);
  const hour = 3_600_000;

  function putMemories() {
    const now = Date.now();
    putMemory(disk, dir, "old.md", { name: "Old habit", type: "user", updated: now - 48 * hour, content: "Tabs, not spaces" });
    putMemory(disk, dir, "new.md", { name: "Deploy target", type: "reference", updated: now - hour, content: "Ships to staging first" });
    putMemory(disk, dir, "mid.md", { name: "Stack", type: "project", updated: now - 5 * hour, content: "React and Tailwind" });
  }

  const entryNames = () => screen.queryAllByTestId("memory-entry").map((li) => within(li).getAllByRole("button")[0]!.textContent);
  const header = (name: string) => screen.getByText(name).closest("button")!;

  it("lists the memories newest first, one open at a time, each file read once", async () => {
    putMemories();
    render(<MemoryListDialog open onClose={vi.fn()} workspacePath={WORKSPACE} />);
    await waitFor(() => expect(entryNames()).toEqual(["ReferenceDeploy target1 h ago", "ProjectStack5 h ago", "PreferenceOld habit2 days ago"]));
    expect(screen.getByText("3 memories")).toBeTruthy();

    disk.fake.clearCalls();
    fireEvent.click(header("Stack"));
    await waitFor(() => expect(screen.getByTestId("memory-text").textContent).toBe("React and Tailwind"));
    fireEvent.click(header("Old habit"));
    await waitFor(() => expect(screen.getByTestId("memory-text").textContent).toBe("Tabs, not spaces"));
    expect(screen.getAllByTestId("memory-text")).toHaveLength(1);
    fireEvent.click(header("Stack"));
    fireEvent.click(header("Stack"));
    expect(screen.queryByTestId("memory-text")).toBeNull();
    await settle();
    const reads = disk.fake.callsTo(READ).map((args) => String(args?.path));
    expect(reads.filter((p) => p.endsWith("/mid.md"))).toHaveLength(1);
  });

  it("deletes one memory after confirmation and lists the rest", async () => {
    putMemories();
    render(<MemoryListDialog open onClose={vi.fn()} workspacePath={WORKSPACE} />);
    fireEvent.click(await screen.findByText("Stack"));
    fireEvent.click(screen.getByTitle("Delete"));
    const confirm = await screen.findByTestId("confirm-dialog");
    expect(within(confirm).getByText("Delete Memory")).toBeTruthy();
    expect(within(confirm).getByText("Stack")).toBeTruthy();
    fireEvent.click(within(confirm).getByTestId("confirm-dialog-confirm"));
    await waitFor(() => expect(entryNames()).toHaveLength(2));
    expect(disk.has(`${dir}/mid.md`)).toBe(false);
    expect(screen.getByTestId("memory-dialog")).toBeTruthy();
  });

  it("clears every memory after confirmation", async () => {
    putMemories();
    render(<MemoryListDialog open onClose={vi.fn()} workspacePath={WORKSPACE} />);
    fireEvent.click(await screen.findByText("Clear"));
    const confirm = await screen.findByTestId("confirm-dialog");
    expect(within(confirm).getByText("Are you sure you want to clear all project memory? This cannot be undone.")).toBeTruthy();
    fireEvent.click(within(confirm).getByText("Clear All"));
    expect(await screen.findByText("Project Memory · None")).toBeTruthy();
    expect(screen.queryByText("Clear")).toBeNull();
    expect(disk.list().filter((p) => p.startsWith(`${dir}/`) && p.endsWith(".md") && !p.endsWith("MEMORY.md"))).toEqual([]);
  });

  it("closes on Escape, and says so when the workspace has no memory", async () => {
    const onClose = vi.fn();
    render(<MemoryListDialog open onClose={onClose} workspacePath={WORKSPACE} />);
    expect(await screen.findByText("Project Memory · None")).toBeTruthy();
    escape();
    expect(onClose).toHaveBeenCalledOnce();
  });
});
