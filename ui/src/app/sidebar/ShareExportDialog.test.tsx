import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { useChatStore } from "../../conversations/chatStore";
import type { ChatMessage, Conversation } from "../../conversations/records";
import { installDisk, type Disk } from "../../conversations/testing";
import { snapshotFile } from "../../conversations/outputSnapshots";
import { initLocaleSetting } from "../../settings/i18n";
import { bundleSizeLabel, ShareExportDialog } from "./ShareExportDialog";

let disk: Disk;
let closed: number;

beforeEach(() => {
  disk = installDisk();
  initLocaleSetting("en-US");
  closed = 0;
});

afterEach(() => {
  cleanup();
  useChatStore.setState({ conversations: {}, conversationIndex: {}, activeConversationId: null });
  disk.uninstall();
});

const KEY = `sk-${"x".repeat(30)}`;

function showConversation(messages: ChatMessage[]): void {
  const conversation: Conversation = { id: "c1", title: "Plan", createdAt: 1, updatedAt: 2, workspacePath: null, messages, status: "idle" };
  useChatStore.setState({
    conversations: { c1: conversation },
    conversationIndex: { c1: { id: "c1", title: "Plan", createdAt: 1, updatedAt: 2, messageCount: messages.length, workspacePath: null } },
  });
}

const user = (i: number, content: ChatMessage["content"] = `question ${i}`): ChatMessage => ({ id: `u${i}`, role: "user", content, timestamp: i });

function open(conversationId = "c1") {
  return render(<ShareExportDialog open conversationId={conversationId} defaultFileName="tarvolen-conversation-Plan.tarvolen.json" onClose={() => closed++} />);
}

// Fifty Markdown messages take a while to draw in the test DOM.
const ready = () => waitFor(() => expect(screen.getByTestId("share-export-body")).toBeTruthy(), { timeout: 5000 });

describe("ShareExportDialog", () => {
  it("previews the first 50 messages, counts the rest, and saves every message", async () => {
    showConversation(Array.from({ length: 60 }, (_, i) => user(i)));
    open();
    expect(screen.getByText("Preparing share bundle…")).toBeTruthy();
    await ready();
    expect(screen.getAllByTestId("share-preview-message")).toHaveLength(50);
    expect(screen.getByTestId("share-preview-more").textContent).toBe("… 10 more");
    expect(screen.getByTestId("share-export-stats").textContent).toMatch(/^60 message\(s\)·0 attachment\(s\)·~\d+\.\d KB$/);
    expect(screen.getByTestId("share-redactions").textContent).toBe("No redaction-worthy content detected");

    disk.fake.files.mkdir("/home/tester");
    disk.fake.desktop.dialogAnswers.push("/home/tester/out.tarvolen.json");
    fireEvent.click(screen.getByTestId("share-export-confirm"));
    await waitFor(() => expect(closed).toBe(1));
    expect(disk.fake.desktop.dialogRequests[0].args).toMatchObject({
      defaultPath: "tarvolen-conversation-Plan.tarvolen.json",
      filters: [{ name: "Tarvolen AI Conversation", extensions: ["json"] }],
    });
    const saved = JSON.parse(disk.read("/home/tester/out.tarvolen.json")!);
    expect(saved.messages).toHaveLength(60);
    expect(saved.schema.tarvolenShareVersion).toBe(1);
  });

  it("shows the redaction count, tool calls with the start of their result, and block counts", async () => {
    const image = { type: "image" as const, source: { type: "base64" as const, media_type: "image/png", data: "" } };
    showConversation([
      user(1, [{ type: "text", text: `use ${KEY}` }, image, image, { type: "document", source: { type: "base64", media_type: "application/pdf", data: "" } }]),
      {
        id: "a1",
        role: "assistant",
        content: "done",
        timestamp: 2,
        toolCalls: [{ id: "t1", name: "run_command", input: { command: KEY }, isExecuting: false, result: "r".repeat(300) }],
      },
    ]);
    open();
    await ready();
    expect(screen.getByText("Will be redacted · 2 item(s)")).toBeTruthy();
    expect(screen.getByTestId("share-redactions").textContent).toBe("• 2 × credential / path occurrence(s)");
    expect(screen.getByText("use [REDACTED:openai-key]")).toBeTruthy();
    expect(screen.getByTestId("share-preview-blocks").textContent).toBe("🖼️ × 2📄 × 1");
    const tool = screen.getByTestId("share-preview-tool");
    expect(tool.textContent).toBe(`Called tool run_command${"r".repeat(240)}…`);
    // Nothing embedded: the produced files are listed as not shared.
    expect(screen.getByTestId("share-hidden").textContent).toContain("AI-generated file contents (not embedded yet · coming soon)");
  });

  it("lists the produced files among what others see once they are embedded", async () => {
    disk.put("/home/tester/out/r.md", "# R");
    await snapshotFile("c1", "/home/tester/out/r.md", { source: "tool-output", refId: "t", refKind: "write_file" });
    showConversation([user(1)]);
    open();
    await ready();
    expect(screen.getByTestId("share-visible").textContent).toContain("AI-generated file contents (1 embedded)");
    expect(screen.getByTestId("share-hidden").textContent).not.toContain("AI-generated");
    expect(screen.getByTestId("share-export-stats").textContent).toContain("1 attachment(s)");
  });

  it("redacts a key in an embedded text file, and leaves a binary file out unless the user keeps it", async () => {
    disk.put("/home/tester/out/env.txt", `OPENAI=${KEY}`);
    disk.fake.files.write("/home/tester/out/blob.bin", Uint8Array.from([0, 0xff, 0xfe, ...new TextEncoder().encode(KEY)]));
    for (const path of ["/home/tester/out/env.txt", "/home/tester/out/blob.bin"]) {
      await snapshotFile("c1", path, { source: "tool-output", refId: "t", refKind: "write_file" });
    }
    showConversation([user(1)]);
    open();
    await ready();
    expect(screen.getByTestId("share-redactions").textContent).toBe("• 1 × credential / path occurrence(s)");
    expect(screen.getByTestId("share-unredacted").textContent).toContain("1 embedded file(s) are not text, so API keys in them could not be redacted");
    expect(screen.getByTestId("share-unredacted").textContent).toContain("blob.bin");
    expect(screen.getByTestId("share-visible").textContent).toContain("AI-generated file contents (1 embedded)");

    const save = async (path: string) => {
      disk.fake.desktop.dialogAnswers.push(path);
      fireEvent.click(screen.getByTestId("share-export-confirm"));
      await waitFor(() => expect(disk.read(path)).toBeTruthy());
      return JSON.parse(disk.read(path)!) as { attachments: Record<string, { data?: string; skipReason?: string }> };
    };
    const text = (data: string | undefined) => atob(data ?? "");
    const left = await save("/home/tester/left.tarvolen.json");
    expect(text(left.attachments["~/out/env.txt"].data)).toBe("OPENAI=[REDACTED:openai-key]");
    expect(left.attachments["~/out/blob.bin"]).toMatchObject({ skipReason: "not-redactable" });
    expect(left.attachments["~/out/blob.bin"].data).toBeUndefined();

    cleanup();
    open();
    await ready();
    fireEvent.click(screen.getByTestId("share-leave-out-unredacted"));
    await waitFor(() => expect(screen.getByTestId("share-visible").textContent).toContain("AI-generated file contents (2 embedded)"));
    const kept = await save("/home/tester/kept.tarvolen.json");
    expect(kept.attachments["~/out/blob.bin"].data).toBeDefined();
  });

  it("stays open when the save dialog is cancelled, and shows a failed write as the error", async () => {
    showConversation([user(1)]);
    open();
    await ready();
    disk.fake.desktop.dialogAnswers.push(null);
    fireEvent.click(screen.getByTestId("share-export-confirm"));
    await waitFor(() => expect(disk.fake.desktop.dialogRequests).toHaveLength(1));
    await waitFor(() => expect((screen.getByTestId("share-export-confirm") as HTMLButtonElement).disabled).toBe(false));
    expect(closed).toBe(0);

    disk.fake.desktop.dialogAnswers.push("/nowhere/x.tarvolen.json");
    fireEvent.click(screen.getByTestId("share-export-confirm"));
    await waitFor(() => expect(screen.getByTestId("share-export-error").textContent).toBe(
      "Export failed: failed to open file /nowhere/x.tarvolen.json: No such file or directory",
    ));
    expect((screen.getByTestId("share-export-confirm") as HTMLButtonElement).disabled).toBe(true);
    expect(closed).toBe(0);
  });

  it("says so when the conversation does not exist", async () => {
    open("ghost");
    await waitFor(() => expect(screen.getByTestId("share-export-error").textContent).toBe("Export failed: conversation not found"));
  });

  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1024 * 1024 - 1, "1024.0 KB"],
    [1024 * 1024, "1.0 MB"],
    [52_428_800, "50.0 MB"],
  ])("size %d reads %s", (bytes, text) => {
    expect(bundleSizeLabel(bytes)).toBe(text);
  });
});
