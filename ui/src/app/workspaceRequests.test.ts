import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { getPendingWorkspaceRequest, requestWorkspace, resolveWorkspaceRequest } from "../agent/tools";
import { useChatStore } from "../conversations/chatStore";
import { watchWorkspaceRequests } from "./workspaceRequests";

let stop: () => void;

beforeEach(() => {
  useChatStore.setState({ activeConversationId: "a" });
  stop = watchWorkspaceRequests();
});

afterEach(() => {
  stop();
  resolveWorkspaceRequest(null);
  useChatStore.setState({ activeConversationId: null });
});

describe("the workspace-request watcher", () => {
  it("answers at once, with no folder, a request of a conversation that is not active", async () => {
    expect(await requestWorkspace("r", "b")).toBeNull();
    expect(getPendingWorkspaceRequest()).toBeNull();
  });

  it("leaves the active conversation's request to its dialog, until the user switches away", async () => {
    const answer = requestWorkspace("r", "a");
    expect(getPendingWorkspaceRequest()?.conversationId).toBe("a");
    useChatStore.setState({ activeConversationId: "b" });
    expect(await answer).toBeNull();
  });

  it("leaves a request tied to no conversation alone", () => {
    void requestWorkspace("r", "");
    expect(getPendingWorkspaceRequest()).not.toBeNull();
  });
});
