import { afterEach, describe, expect, it, vi } from "vitest";
import { isQuotaExhausted, useAuthStore } from "./authStore";
import { resetAuthStore } from "./testing";
import { accountQuota, accountSignIn } from "./views";

afterEach(() => {
  resetAuthStore();
});

describe("the account's view stores", () => {
  it("let the settings view, the composer and the loop follow the account, each with only its fields", () => {
    const settingsAccount = accountSignIn;
    const chatAccount = accountQuota;
    const chatChanged = vi.fn();
    const unsubscribe = chatAccount.subscribe(chatChanged);

    useAuthStore.setState({ accessToken: "tok", status: "authenticated", quota: { remaining: 0, remainingTokens: 0 } });
    expect(settingsAccount.getState()).toEqual({ accessToken: "tok", status: "authenticated" });
    expect(chatAccount.getState()).toEqual({ accessToken: "tok", quota: { remaining: 0, remainingTokens: 0 } });
    expect(isQuotaExhausted()).toBe(true);

    chatChanged.mockClear();
    useAuthStore.setState({ usageStatus: "loading" });
    expect(chatChanged).not.toHaveBeenCalled();

    useAuthStore.setState({ quota: { remaining: 5, remainingTokens: 5 } });
    expect(isQuotaExhausted()).toBe(false);
    expect(chatAccount.getState().quota?.remaining).toBe(5);
    unsubscribe();
  });
});
