import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useDiscoveredCapsStore } from "./discoveredCaps";

const store = () => useDiscoveredCapsStore.getState();

beforeEach(() => {
  localStorage.clear();
  useDiscoveredCapsStore.setState({ capabilities: {}, chatCompletionsBases: {} });
  vi.useFakeTimers({ now: 1000 });
});
afterEach(() => vi.useRealTimers());

describe("useDiscoveredCapsStore", () => {
  it("records an output limit once, and persists only the maps under its key and version", () => {
    const changes = vi.fn();
    const unsubscribe = useDiscoveredCapsStore.subscribe(changes);
    store().recordMaxOutputTokens("openrouter", "qwen3", 8192);
    store().recordMaxOutputTokens("openrouter", "qwen3", 8192);
    unsubscribe();
    expect(changes).toHaveBeenCalledTimes(1);
    expect(store().get("openrouter", "qwen3")).toEqual({ maxOutputTokens: 8192, source: "error-derived", updatedAt: 1000 });
    expect(JSON.parse(localStorage.getItem("tarvolen-discovered-caps")!)).toEqual({
      state: {
        capabilities: { "openrouter:qwen3": { maxOutputTokens: 8192, source: "error-derived", updatedAt: 1000 } },
        chatCompletionsBases: {},
      },
      version: 1,
    });
  });

  it.each([0, -5, Number.NaN, Number.POSITIVE_INFINITY, "8192" as unknown as number])("ignores the limit %s", (limit) => {
    store().recordMaxOutputTokens("p", "m", limit);
    store().recordContextWindow("p", "m", limit);
    expect(store().get("p", "m")).toBeUndefined();
  });

  it("keeps the other fields when a later record names another one", () => {
    store().recordReasoningObserved("deepseek", "chat");
    expect(store().get("deepseek", "chat")).toEqual({ isReasoningModel: true, source: "reasoning-observed", updatedAt: 1000 });
    vi.setSystemTime(2000);
    store().recordContextWindow("deepseek", "chat", 64000);
    expect(store().get("deepseek", "chat")).toEqual({
      isReasoningModel: true,
      contextWindow: 64000,
      source: "error-derived",
      updatedAt: 2000,
    });
    vi.setSystemTime(3000);
    store().recordReasoningObserved("deepseek", "chat"); // already known: no change
    expect(store().get("deepseek", "chat")!.updatedAt).toBe(2000);
  });

  it("keeps entries per provider", () => {
    store().recordMaxOutputTokens("a", "m", 4096);
    store().recordMaxOutputTokens("b", "m", 8192);
    expect(store().get("a", "m")!.maxOutputTokens).toBe(4096);
    expect(store().get("b", "m")!.maxOutputTokens).toBe(8192);
  });

  it("remembers chat-completions-only addresses once, and reads an older record without them", async () => {
    const changes = vi.fn();
    const unsubscribe = useDiscoveredCapsStore.subscribe(changes);
    store().recordChatCompletionsOnly("http://127.0.0.1:8080/v1");
    store().recordChatCompletionsOnly("http://127.0.0.1:8080/v1");
    unsubscribe();
    expect(changes).toHaveBeenCalledTimes(1);
    expect(store().usesChatCompletions("http://127.0.0.1:8080/v1")).toBe(true);
    expect(store().usesChatCompletions("http://127.0.0.1:9090/v1")).toBe(false);

    localStorage.setItem("tarvolen-discovered-caps", JSON.stringify({ state: { capabilities: {} }, version: 1 }));
    useDiscoveredCapsStore.setState({ chatCompletionsBases: {} });
    await useDiscoveredCapsStore.persist.rehydrate();
    expect(store().chatCompletionsBases).toEqual({});
    expect(store().usesChatCompletions("http://127.0.0.1:8080/v1")).toBe(false);
  });
});
