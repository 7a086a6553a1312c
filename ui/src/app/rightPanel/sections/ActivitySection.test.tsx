import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Disk } from "../../../conversations/testing";
import { useMcpStore } from "../../../mcp/mcpStore";
import type { McpServerEntry } from "../../../mcp";
import { ActivitySection } from "./ActivitySection";
import { shownContent, summarizeActivity, toolDisplayName } from "./activityModel";
import { call, setUpPanelTest, showConversation, tearDownPanelTest, turn } from "./testing";

const { autoConnect } = vi.hoisted(() => ({ autoConnect: vi.fn() }));
vi.mock("../../../mcp/mcpStore", async (original) => ({ ...(await original<typeof import("../../../mcp/mcpStore")>()), autoConnectMcpServers: autoConnect }));

let disk: Disk;
beforeEach(() => {
  disk = setUpPanelTest();
});
afterEach(() => tearDownPanelTest(disk));

describe("summarizeActivity", () => {
  it("lists each named path once with the operation of its first call and the text of its last good read", () => {
    const summary = summarizeActivity([
      turn(
        call("read_file", { path: "/w/notes.md" }, "first version"),
        call("write_file", { path: "/w/notes.md" }, "ok"),
        call("read_file", { path: "/w/notes.md" }, "second version"),
        call("read_file", { path: "/w/notes.md" }, "ERROR: gone"),
      ),
      turn(
        call("edit", { file_path: "/w/app.ts" }, "ok"),
        call("bash", { filePath: "/w/run.sh", command: "sh run.sh" }, "done"),
        call("get_file_contents", { path: "/w/broken.txt" }, "Error: permission denied"),
        call("read_file", { path: "/w/pending.txt" }),
        call("web_search", { query: "weather" }, "sunny"),
        call("github__get_issue", { path: "/w/issue.json" }, "{}"),
      ),
    ]);
    expect(summary.files).toEqual([
      { path: "/w/notes.md", operation: "read", content: "second version" },
      { path: "/w/app.ts", operation: "write" },
      { path: "/w/run.sh", operation: "execute" },
      { path: "/w/broken.txt", operation: "read" },
      { path: "/w/pending.txt", operation: "read" },
      { path: "/w/issue.json", operation: "read" },
    ]);
    expect([...summary.toolCounts]).toEqual([
      ["read_file", 4],
      ["write_file", 1],
      ["edit", 1],
      ["bash", 1],
      ["get_file_contents", 1],
      ["web_search", 1],
      ["github__get_issue", 1],
    ]);
    expect(summary.usedServers).toEqual(["github"]);
    expect(summary.total).toBe(10);
  });

  it("leaves out calls the user declined: they never ran", () => {
    const declined = { ...call("run_command", { command: "rm -rf ./build", path: "/w/build" }, "[User cancelled this operation]"), cancelled: true };
    const summary = summarizeActivity([turn(call("read_file", { path: "/w/a.md" }, "text"), declined)]);
    expect([...summary.toolCounts]).toEqual([["read_file", 1]]);
    expect(summary.files.map((file) => file.path)).toEqual(["/w/a.md"]);
    expect(summary.total).toBe(1);
  });

  it.each([
    ["read_file", "Read"],
    ["write_file", "Write"],
    ["run_command", "Run"],
    ["get_system_info", "System Info"],
    ["list_directory", "List Dir"],
    ["web_fetch", "Web Fetch"],
    ["server__list_items", "Server  List Items"],
  ])("names the tool %s %j", (name, label) => {
    expect(toolDisplayName(name)).toBe(label);
  });

  it("cuts a long text to 2000 characters with a note of what was left out", () => {
    const text = "a".repeat(5000);
    expect(shownContent(text)).toBe(`${"a".repeat(2000)}\n\n... (3000 more characters)`);
    expect(shownContent("a".repeat(2000))).toBe("a".repeat(2000));
  });
});

function showMcpServers(servers: McpServerEntry[], isLoading = false) {
  useMcpStore.setState({ servers: Object.fromEntries(servers.map((s) => [s.config.name, s])), isLoading });
}

const server = (name: string, status: McpServerEntry["status"], tools = 0): McpServerEntry => ({
  config: { name },
  status,
  tools: Array.from({ length: tools }, (_, i) => ({ name: `t${i}` })),
});

describe("ActivitySection", () => {
  it("starts folded with the call total, then lists ten files, the tool chips and the used servers", () => {
    autoConnect.mockClear();
    showMcpServers([server("docs", "connected"), server("github", "connected", 2), server("slack", "connecting")], true);
    showConversation("c1", [
      ...Array.from({ length: 11 }, (_, i) => call("read_file", { path: `/w/f${i}.txt` }, `text ${i}`)),
      call("github__list_issues", {}, "[]"),
      call("slack__post", {}, "ok"),
      call("removed__ping", {}, "pong"),
    ]);
    render(<ActivitySection />);
    expect(autoConnect).toHaveBeenCalledOnce();
    expect(screen.getByTestId("activity-total").textContent).toBe("14 ops");
    expect(screen.queryByTestId("accessed-file")).toBeNull();

    fireEvent.click(screen.getByTestId("activity-toggle"));
    expect(screen.getAllByTestId("accessed-file")).toHaveLength(10);
    expect(screen.getByTestId("accessed-files-more").textContent).toBe("1 more files...");
    expect(screen.getAllByTestId("tool-chip").map((chip) => chip.textContent)).toEqual([
      "Readx11",
      "Github  List Issuesx1",
      "Slack  Postx1",
      "Removed  Pingx1",
    ]);

    const connectors = screen.getByTestId("connectors-section");
    expect(within(connectors).getByTestId("connectors-count").textContent).toBe("1/2");
    expect(within(connectors).getAllByTestId("connector").map((row) => row.textContent)).toEqual(["github2 tools", "slack"]);
    expect(within(connectors).getByText("Refreshing...")).toBeTruthy();
    act(() => useMcpStore.setState({ isLoading: false }));
    expect(within(connectors).queryByText("Refreshing...")).toBeNull();
  });

  it("opens a read file's text under its row; a file without text has nothing to open", () => {
    showConversation("c1", [
      call("read_file", { path: "/w/big.txt" }, `${"x".repeat(2500)}`),
      call("read_file", { path: "C:\\w\\denied.txt" }, "Error: no access"),
    ]);
    render(<ActivitySection />);
    fireEvent.click(screen.getByTestId("activity-toggle"));
    const [big, denied] = screen.getAllByTestId("accessed-file");
    expect(denied!.textContent).toBe("denied.txt");
    expect(within(denied!).queryByRole("button")).toBeNull();

    const toggle = within(big!).getByRole("button");
    expect(toggle.getAttribute("aria-expanded")).toBe("false");
    fireEvent.keyDown(toggle, { key: " " });
    expect(screen.getByTestId("accessed-file-content").textContent).toBe(`${"x".repeat(2000)}\n\n... (500 more characters)`);
    fireEvent.click(toggle);
    expect(screen.queryByTestId("accessed-file-content")).toBeNull();
  });

  it("shows the hint when the conversation used no tools", () => {
    showConversation("c1", []);
    render(<ActivitySection />);
    expect(screen.queryByTestId("activity-total")).toBeNull();
    fireEvent.click(screen.getByTestId("activity-toggle"));
    expect(screen.getByText("Tools used and files referenced will appear here")).toBeTruthy();
  });
});
