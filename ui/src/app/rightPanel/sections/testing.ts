// Fixtures for the panel sections' and dialogs' tests: the fake platform with
// its disk, English texts, empty stores, and a conversation made of tool calls.

import { cleanup } from "@testing-library/react";
import { useChatStore } from "../../../conversations/chatStore";
import { useExecutionStore } from "../../../agent/execution";
import type { ChatMessage, ToolCallRecord } from "../../../conversations/records";
import { usePermissionStore } from "../../../agent/tools/permissionStore";
import { useProjectStore } from "../../../conversations/memory";
import { installDisk, type Disk } from "../../../conversations/testing";
import { initLocaleSetting } from "../../../settings/i18n";
import { useWorkspaceStore } from "../../../skills/workspaceStore";
import { usePreviewStore } from "../../../preview/previewStore";
import { useMcpStore } from "../../../mcp";

export function setUpPanelTest(): Disk {
  const disk = installDisk();
  initLocaleSetting("en-US");
  localStorage.clear();
  useChatStore.setState({ conversations: {}, conversationIndex: {}, activeConversationId: null });
  useExecutionStore.setState({ executions: {}, activeExecutionId: null, loopIdIndex: {} });
  useWorkspaceStore.setState({ currentPath: null, recentPaths: [] });
  useProjectStore.setState({ projects: {}, expandedProjectIds: [] });
  usePermissionStore.setState({ persistedGrants: {}, sessionGrants: {} });
  usePreviewStore.setState({ previewFilePath: null });
  useMcpStore.setState({ servers: {}, isLoading: false });
  return disk;
}

export function tearDownPanelTest(disk: Disk): void {
  cleanup();
  disk.uninstall();
}

let callCount = 0;

/** A finished tool call. */
export function call(name: string, input: Record<string, unknown>, result?: string): ToolCallRecord {
  callCount++;
  return { id: `call-${callCount}`, name, input, isExecuting: false, ...(result === undefined ? {} : { result }) };
}

/** An assistant message that made these calls. */
export function turn(...toolCalls: ToolCallRecord[]): ChatMessage {
  return { id: `m-${toolCalls[0]?.id ?? callCount}`, role: "assistant", content: "", timestamp: 0, toolCalls };
}

/** Makes a conversation of one assistant message per group of calls the active one. */
export function showConversation(id: string, ...turns: ToolCallRecord[][]): void {
  const messages = turns.map((toolCalls) => turn(...toolCalls));
  useChatStore.setState({
    conversations: { [id]: { id, title: id, createdAt: 0, updatedAt: 0, workspacePath: null, messages, status: "idle" } },
    conversationIndex: { [id]: { id, title: id, createdAt: 0, updatedAt: 0, messageCount: messages.length, workspacePath: null } },
    activeConversationId: id,
  });
}
