import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useChatStore } from "../../conversations/chatStore";
import { takeUserInput } from "../../conversations/pendingInput";
import type { FakePlatform } from "../../platform/fake";
import { conversation, setUpChatTest, showConversations, tearDownChatTest } from "./testing";

// The agent loop as the real one starts: the conversation is running before its first await.
const { loop, services } = vi.hoisted(() => {
  let release: () => void = () => undefined;
  return {
    loop: vi.fn(),
    services: {
      ready: new Promise<void>((resolve) => (release = resolve)),
      release: () => release(),
    },
  };
});
vi.mock("../../agent/loop/agentLoop", () => ({ runAgentLoop: loop }));
vi.mock("../startup", () => ({ shellServicesReady: () => services.ready }));

let fake: FakePlatform;
beforeEach(() => {
  fake = setUpChatTest();
  loop.mockReset().mockImplementation((conversationId: string) => {
    useChatStore.getState().setConversationStatus(conversationId, "running");
    return Promise.resolve(); // still running: the run's end is not this test's business
  });
});
afterEach(() => tearDownChatTest(fake));

describe("runAgentLoop before and after the loop's modules are there", () => {
  it("starts one run for messages sent while they load, queues the later ones behind it, then starts at once", async () => {
    // The chat fixtures put a stand-in loop in place; this test is about the real one's loading.
    const { runAgentLoop, setRunAgentLoop } = await import("./sendMessage");
    setRunAgentLoop(null);
    showConversations(conversation("c1", []), conversation("c2", []));

    const first = runAgentLoop("c1", "first");
    const second = runAgentLoop("c1", "second");
    await Promise.resolve();
    expect(loop).not.toHaveBeenCalled(); // the services have not started: no tools yet

    services.release();
    await Promise.all([first, second]);
    expect(loop).toHaveBeenCalledTimes(1);
    expect(loop).toHaveBeenCalledWith("c1", "first", undefined);
    const queued = useChatStore.getState().conversations.c1.messages;
    expect(queued.map((m) => [m.content, m.queued])).toEqual([["second", true]]);
    expect(takeUserInput("c1").map((input) => input.text)).toEqual(["second"]);

    // Loaded: the run starts within the call, so the composer sees it running straight away.
    void runAgentLoop("c2", "third");
    expect(useChatStore.getState().conversations.c2.status).toBe("running");
  });
});
