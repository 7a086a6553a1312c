import { afterEach, describe, expect, it } from "vitest";
import { pageStyleNonce } from "./styleNonce";

describe("pageStyleNonce", () => {
  afterEach(() => {
    document.head.querySelectorAll("style").forEach((s) => s.remove());
  });

  it.each([
    ["12345", "12345"],
    ["__TARVOLEN_STYLE_NONCE__", undefined],
  ])("takes %j from the page's style element as %j", (value, nonce) => {
    const style = document.createElement("style");
    style.setAttribute("nonce", value);
    document.head.append(style);
    expect(pageStyleNonce()).toBe(nonce);
  });

  it("is undefined without a style element", () => {
    expect(pageStyleNonce()).toBeUndefined();
  });
});
