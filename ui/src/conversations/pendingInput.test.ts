import { describe, expect, it } from "vitest";
import { clearPendingInput, enqueuePendingInput, hasPendingInput, takePendingInput } from "./pendingInput";

describe("pending input queue", () => {
  it("ignores blank text and hands over trimmed entries in arrival order, once", () => {
    enqueuePendingInput("c1", "   ");
    expect(hasPendingInput("c1")).toBe(false);
    enqueuePendingInput("c1", "result one", true);
    enqueuePendingInput("c1", "  typed meanwhile \n");
    enqueuePendingInput("c1", "result two", true);
    enqueuePendingInput("c2", "elsewhere");
    const taken = takePendingInput("c1");
    expect(taken.map(({ text, isSystem }) => ({ text, isSystem }))).toEqual([
      { text: "result one", isSystem: true },
      { text: "typed meanwhile", isSystem: undefined },
      { text: "result two", isSystem: true },
    ]);
    expect(taken[0].id).toMatch(/^qi-[0-9a-z]+-[0-9a-z]{4}$/);
    expect(takePendingInput("c1")).toEqual([]);
    expect(hasPendingInput("c2")).toBe(true);
    clearPendingInput("c2");
    expect(hasPendingInput("c2")).toBe(false);
  });
});
