import { afterEach, describe, expect, it, vi } from "vitest";
import { loopLinks, resetLoopLinks } from "../../agent/loop/loopLinks";
import { chatViewLinks, resetChatViewLinks } from "../../app/chat/chatViewLinks";
import { resetSettingsViewLinks, settingsViewLinks } from "../../app/settings-view/settingsViewLinks";
import { useAuthStore } from "./authStore";
import { connectAccount } from "./connect";
import { resetAuthStore } from "./testing";

afterEach(() => {
  resetAuthStore();
  resetLoopLinks();
  resetChatViewLinks();
  resetSettingsViewLinks();
});

describe("connectAccount", () => {
  it("lets the settings view, the composer and the loop follow the account, each with only its fields", () => {
    connectAccount();
    const settingsAccount = settingsViewLinks().accountStore;
    const chatAccount = chatViewLinks().accountStore;
    const chatChanged = vi.fn();
    chatAccount.subscribe(chatChanged);

    useAuthStore.setState({ accessToken: "tok", status: "authenticated", quota: { remaining: 0, remainingTokens: 0 } });
    expect(settingsAccount.getState()).toEqual({ accessToken: "tok", status: "authenticated" });
    expect(chatAccount.getState()).toEqual({ accessToken: "tok", quota: { remaining: 0, remainingTokens: 0 } });
    expect(loopLinks().isQuotaExhausted()).toBe(true);

    chatChanged.mockClear();
    useAuthStore.setState({ usageStatus: "loading" });
    expect(chatChanged).not.toHaveBeenCalled();

    useAuthStore.setState({ quota: { remaining: 5, remainingTokens: 5 } });
    expect(loopLinks().isQuotaExhausted()).toBe(false);
    expect(chatAccount.getState().quota?.remaining).toBe(5);
  });
});
