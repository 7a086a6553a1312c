import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { SCRATCHPAD_STORAGE_KEY, useScratchpadStore, type NewScratchpadEntry } from "./scratchpadStore";

const store = () => useScratchpadStore.getState();
const entry = (conversationId: string, title: string): NewScratchpadEntry => ({
  conversationId,
  title,
  type: "extraction",
  content: `content of ${title}`,
  toolName: "read_file",
});

beforeEach(() => {
  store().clearAll();
  localStorage.clear();
});
afterEach(() => localStorage.clear());

describe("useScratchpadStore", () => {
  it("adds entries newest first, unviewed, with a time-based id", () => {
    const first = store().addEntry(entry("c1", "a"));
    const second = store().addEntry(entry("c1", "b"));
    expect(first).toMatch(/^[0-9a-z]+[0-9a-z]{6}$/);
    expect(second).not.toBe(first);
    expect(store().order).toEqual([second, first]);
    expect(store().entries[first]).toMatchObject({ id: first, title: "a", isViewed: false, timestamp: expect.any(Number) });
  });

  it("lists and counts per conversation, and marks entries viewed", () => {
    const a = store().addEntry(entry("c1", "a"));
    store().addEntry(entry("c2", "x"));
    store().addEntry(entry("c1", "b"));
    expect(store().getEntriesByConversation("c1").map((e) => e.title)).toEqual(["b", "a"]);
    expect(store().getUnviewedCount("c1")).toBe(2);
    store().markViewed(a);
    expect(store().getUnviewedCount("c1")).toBe(1);
    store().markAllViewed("c1");
    expect(store().getUnviewedCount("c1")).toBe(0);
    expect(store().getUnviewedCount("c2")).toBe(1);
  });

  it("removes one entry, one conversation, or everything", () => {
    const a = store().addEntry(entry("c1", "a"));
    store().addEntry(entry("c1", "b"));
    const x = store().addEntry(entry("c2", "x"));
    store().removeEntry(a);
    expect(store().getEntriesByConversation("c1").map((e) => e.title)).toEqual(["b"]);
    store().clearConversation("c1");
    expect(store().order).toEqual([x]);
    expect(Object.keys(store().entries)).toEqual([x]);
    store().clearAll();
    expect(store().order).toEqual([]);
  });

  it("writes only the newest 100; after a reload those 100 are there, in order", async () => {
    for (let i = 0; i < 120; i++) store().addEntry(entry("c1", `t${i}`));
    const newest = store().order.slice(0, 100);

    const written = JSON.parse(localStorage.getItem(SCRATCHPAD_STORAGE_KEY) ?? "null");
    expect(written.version).toBe(1);
    expect(Object.keys(written.state.entries)).toHaveLength(100);
    expect(store().order).toHaveLength(120);

    await useScratchpadStore.persist.rehydrate();
    expect(store().order).toEqual(newest);
    expect(store().getEntriesByConversation("c1")[0].title).toBe("t119");
    expect(store().getEntriesByConversation("c1")[99].title).toBe("t20");
  });
});
