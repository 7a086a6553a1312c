import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { chatStoreLinks } from "../../conversations/chatStoreLinks";
import { createFakePlatform, type FakePlatform } from "../../platform/fake";
import { resetLifecycleHooks, type PreToolCallEvent } from "../../skills/lifecycleHooks";
import { grantPathAccess, resetPathGuard } from "../../skills/pathGuard";
import "../../skills/workspaceStore";
import { toolLinks } from "./toolLinks";

const preCall = (): PreToolCallEvent => ({
  type: "preToolCall",
  timestamp: 1,
  conversationId: "c1",
  toolName: "read_file",
  toolInput: { path: "/a" },
});

let fake: FakePlatform;
beforeEach(() => {
  fake = createFakePlatform({ dirs: { home: "/home/tester" } }).install();
  resetPathGuard();
});
afterEach(() => {
  resetLifecycleHooks();
  resetPathGuard();
  fake.uninstall();
});

describe("the tools' links to the modules below the agent", () => {
  it("serve the tool executor the lifecycle hooks", async () => {
    const remove = toolLinks().registerPreToolCallHook((event) => {
      event.blocked = true;
    }, 5);
    expect((await toolLinks().runPreToolCallHooks(preCall())).blocked).toBe(true);
    remove();
    expect((await toolLinks().runPreToolCallHooks(preCall())).blocked).toBeUndefined();
  });

  it("answer with the path guard's grants", () => {
    grantPathAccess("/a", ["write"]);
    grantPathAccess("/b", ["read"]);
    expect(toolLinks().getWritableGrantPaths()).toEqual(["/a"]);
  });

  it("follow the workspace the chat store sets", () => {
    chatStoreLinks().setWorkspace("/w/from-chat");
    expect(toolLinks().currentWorkspace()).toBe("/w/from-chat");
    chatStoreLinks().setWorkspace(null);
    expect(toolLinks().currentWorkspace()).toBeNull();
  });
});
