import { describe, expect, it } from "vitest";
import { markPagePlatform } from "./pagePlatform";

describe("markPagePlatform", () => {
  it("names the host's platform on the root element, and leaves a page without the host unmarked", () => {
    const root = document.createElement("html");
    markPagePlatform(root, () => "linux");
    expect(root.dataset.platform).toBe("linux");

    const bare = document.createElement("html");
    markPagePlatform(bare, () => {
      throw new Error("no page API");
    });
    expect(bare.dataset.platform).toBeUndefined();
  });
});
