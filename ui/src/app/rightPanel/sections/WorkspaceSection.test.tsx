import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useChatStore } from "../../../conversations/chatStore";
import { grantPermission, hasPermission } from "../../../agent/tools/permissionStore";
import { putMemory, projectDir } from "../../../conversations/memory/testing";
import { useProjectStore } from "../../../conversations/memory";
import { READ, appDataFor, type Disk } from "../../../conversations/testing";
import { pathHash, snapshotFile } from "../../../conversations/outputSnapshots";
import { useWorkspaceStore } from "../../../skills/workspaceStore";
import { usePreviewStore } from "../../../preview/previewStore";
import { OperatedFilesList } from "./OperatedFilesList";
import { operatedFileEntries } from "./operatedFilesModel";
import { WorkspaceSection } from "./WorkspaceSection";
import { call, setUpPanelTest, showConversation, tearDownPanelTest, turn } from "./testing";

let disk: Disk;
beforeEach(() => {
  disk = setUpPanelTest();
});
afterEach(() => tearDownPanelTest(disk));

const conversationWorkspace = () => useChatStore.getState().conversations.c1?.workspacePath;

describe("WorkspaceSection: choosing a folder", () => {
  it("switches at once to a recent folder that was granted before, and the conversation follows", async () => {
    showConversation("c1");
    for (const folder of ["/w/alpha", "/w/beta"]) disk.fake.files.mkdir(folder);
    grantPermission("/w/beta", ["read"], "session");
    useWorkspaceStore.getState().setWorkspace("/w/beta");
    useWorkspaceStore.getState().setWorkspace("/w/alpha");
    render(<WorkspaceSection />);

    fireEvent.click(screen.getByTestId("workspace-card"));
    const menu = screen.getByTestId("workspace-menu");
    expect(within(menu).getByText("Recently Used")).toBeTruthy();
    fireEvent.click(within(menu).getByText("beta"));

    await waitFor(() => expect(useWorkspaceStore.getState().currentPath).toBe("/w/beta"));
    expect(conversationWorkspace()).toBe("/w/beta");
    expect(screen.queryByTestId("permission-request-dialog")).toBeNull();
    expect(screen.queryByTestId("workspace-menu")).toBeNull();
  });

  it("asks before a new folder: deny leaves the workspace as it was, allow grants and switches", async () => {
    showConversation("c1");
    disk.fake.files.mkdir("/w/new");
    render(<WorkspaceSection />);

    disk.fake.desktop.dialogAnswers.push("/w/new");
    fireEvent.click(screen.getByTestId("workspace-select"));
    expect(await screen.findByTestId("permission-request-dialog")).toBeTruthy();
    expect(disk.fake.desktop.dialogRequests[0]?.args).toMatchObject({ directory: true, title: "Select Workspace" });
    expect(screen.getByTestId("permission-request-path").textContent).toBe("/w/new");
    fireEvent.click(screen.getByText("Deny"));
    await waitFor(() => expect(screen.queryByTestId("permission-request-dialog")).toBeNull());
    expect(useWorkspaceStore.getState().currentPath).toBeNull();
    expect(hasPermission("/w/new", "read")).toBe(false);

    disk.fake.desktop.dialogAnswers.push("/w/new");
    fireEvent.click(screen.getByTestId("workspace-select"));
    fireEvent.click(await screen.findByTestId("permission-allow"));
    expect(useWorkspaceStore.getState().currentPath).toBe("/w/new");
    expect(conversationWorkspace()).toBe("/w/new");
    expect(["read", "write", "execute"].map((c) => hasPermission("/w/new/file.txt", c as "read"))).toEqual([true, true, true]);
  });

  it("a folder that does not exist is neither granted nor chosen, and the user is told", async () => {
    showConversation("c1");
    render(<WorkspaceSection />);
    disk.fake.desktop.dialogAnswers.push("/w/mistyped");
    fireEvent.click(screen.getByTestId("workspace-select"));
    expect((await screen.findByTestId("workspace-missing")).textContent).toBe(
      "The folder /w/mistyped does not exist. Check the path and choose it again.",
    );
    expect(screen.queryByTestId("permission-request-dialog")).toBeNull();
    expect(useWorkspaceStore.getState().currentPath).toBeNull();
    expect(hasPermission("/w/mistyped", "read")).toBe(false);
  });

  it("logs a failed folder dialog and changes nothing", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    disk.fake.fail("plugin:dialog|open", "no dialog");
    render(<WorkspaceSection />);
    fireEvent.click(screen.getByTestId("workspace-select"));
    await waitFor(() => expect(error).toHaveBeenCalledWith("Failed to select workspace:", "no dialog"));
    expect(useWorkspaceStore.getState().currentPath).toBeNull();
    error.mockRestore();
  });
});

describe("WorkspaceSection: the folder's card", () => {
  it("shows the project badge only for a project whose folder is exactly the current one", () => {
    useWorkspaceStore.getState().setWorkspace("/w/shop");
    act(() => void useProjectStore.getState().createProject({ name: "Inner", workspacePath: "/w/shop/site" }));
    render(<WorkspaceSection />);
    expect(screen.queryByTestId("workspace-project")).toBeNull();
    act(() => void useProjectStore.getState().createProject({ name: "Shop", workspacePath: "/w/shop" }));
    expect(screen.getByTestId("workspace-project").textContent).toBe("Shop");
  });

  it("tells whether the folder has instructions and memory, and checks again after the dialogs close", async () => {
    useWorkspaceStore.getState().setWorkspace("/w/shop");
    putMemory(disk, projectDir("/w/shop"), "stack.md", { name: "Stack" });
    render(<WorkspaceSection />);
    await waitFor(() => expect(screen.getByTestId("workspace-memory").textContent).toBe("Project Memory"));
    expect(screen.getByTestId("workspace-instructions").textContent).toBe("Instructions · Click to add");

    // An empty instruction file still counts as present.
    fireEvent.click(screen.getByTestId("workspace-instructions"));
    const save = await screen.findByTestId("instructions-save");
    await waitFor(() => expect((save as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(save);
    await waitFor(() => expect(screen.getByTestId("workspace-instructions").textContent).toBe("Instructions · TARVOLEN.md"));
    expect(disk.read("/w/shop/.tarvolen/TARVOLEN.md")).toBe("");

    act(() => useWorkspaceStore.getState().setWorkspace("/w/empty"));
    await waitFor(() => expect(screen.getByTestId("workspace-memory").textContent).toBe("Project Memory · None"));
    expect(screen.getByTestId("workspace-instructions").textContent).toBe("Instructions · Click to add");
  });

  it("reveals the folder in the file manager", async () => {
    useWorkspaceStore.getState().setWorkspace("/w/shop");
    render(<WorkspaceSection />);
    fireEvent.click(screen.getByTitle("Open in File Manager"));
    await waitFor(() => expect(disk.fake.desktop.opened).toContainEqual({ how: "reveal", target: ["/w/shop"] }));
  });
});

describe("operated files", () => {
  it("lists each file once: creations, then modifications, then reads, the latest first", () => {
    const messages = [
      turn(
        call("read_file", { path: "/w/a.ts" }, "text"),
        call("write_file", { path: "/w/b.md" }, "ok"),
        call("read_file", { path: "/w/b.md" }, "text"),
      ),
      turn(
        call("edit_file", { path: "/w/a.ts" }, "ok"),
        call("create_file", { path: "/w/c.py" }, "ok"),
        call("read_file", { file_path: "/w/d.json" }, "{}"),
        call("write_file", { path: "/w/failed.txt" }, "Error: disk full"),
      ),
    ];
    expect(operatedFileEntries(messages).map((e) => [e.path, e.operation])).toEqual([
      ["/w/c.py", "create"],
      ["/w/b.md", "write"],
      ["/w/a.ts", "write"],
      ["/w/d.json", "read"],
    ]);
  });

  it("shows seven rows, then all of them on demand", async () => {
    showConversation("c1", Array.from({ length: 10 }, (_, i) => call("write_file", { path: `/w/f${i}.txt` }, "ok")));
    render(<OperatedFilesList />);
    expect(screen.getAllByTestId("operated-file")).toHaveLength(7);
    expect(screen.getByTestId("operated-files-count").textContent).toBe("10");
    fireEvent.click(screen.getByText("3 more files..."));
    expect(screen.getAllByTestId("operated-file")).toHaveLength(10);
    fireEvent.click(screen.getByText("Collapse"));
    expect(screen.getAllByTestId("operated-file")).toHaveLength(7);
    await waitFor(() => expect(screen.getAllByTestId("operated-file")[0]?.dataset.status).not.toBe("resolving"));
  });

  it("draws nothing for a conversation without file operations", () => {
    showConversation("c1", [call("web_search", { query: "x" }, "results")]);
    const { container } = render(<OperatedFilesList />);
    expect(container.innerHTML).toBe("");
  });

  it("previews the file where it is now (a snapshot copy for a deleted one) and marks a lost one", async () => {
    disk.put("/w/report.md", "# Report");
    await snapshotFile("c1", "/w/report.md", { source: "tool-output", refId: "call-x", refKind: "create_file" });
    disk.fake.files.remove("/w/report.md");
    const copy = `${appDataFor()}/conversations/c1/outputs/files/${pathHash("/w/report.md")}/report.md`;
    showConversation("c1", [
      call("create_file", { path: "/w/report.md" }, "ok"),
      call("create_file", { path: "/w/lost.md" }, "ok"),
      call("read_file", { path: "/w/seen.md" }, "text"),
    ]);
    render(<OperatedFilesList />);
    await waitFor(() => expect(screen.getAllByTestId("operated-file").every((row) => row.dataset.status !== "resolving")).toBe(true));
    const row = (name: string) => screen.getByText(name).closest<HTMLElement>("[data-testid=operated-file]")!;

    expect(row("report.md").title).toBe("Click to preview: /w/report.md");
    fireEvent.keyDown(row("report.md"), { key: "Enter" });
    expect(usePreviewStore.getState().previewFilePath).toBe(copy);
    fireEvent.click(within(row("report.md")).getByTitle("Show in File Manager"));
    await waitFor(() => expect(disk.fake.desktop.opened).toContainEqual({ how: "reveal", target: [copy] }));

    act(() => usePreviewStore.getState().closePreview());
    expect(row("lost.md").title).toBe("File no longer accessible: /w/lost.md");
    expect(screen.getByText("lost.md").className).toContain("line-through");
    expect(screen.getByText("seen.md").className).not.toContain("line-through");
    expect(within(row("lost.md")).queryByTitle("Show in File Manager")).toBeNull();
    fireEvent.click(row("lost.md"));
    expect(usePreviewStore.getState().previewFilePath).toBeNull();
  });

  it("counts a file whose outputs cannot be read as no longer accessible", async () => {
    disk.put(`${appDataFor()}/conversations/c9/outputs/manifest.json`, "{}");
    disk.fail(READ, "/c9/outputs/manifest.json");
    showConversation("c9", [call("write_file", { path: "/w/x.md" }, "ok")]);
    render(<OperatedFilesList />);
    await waitFor(() => expect(screen.getByTestId("operated-file").dataset.status).toBe("missing"));
  });
});
