import { afterEach, describe, expect, it } from "vitest";
import { setLocaleSetting } from "../settings/i18n";
import { LLMError } from "./errors";
import { describeServiceError, serviceErrorSentence } from "./serviceErrorText";

afterEach(() => setLocaleSetting("system"));

describe("the sentence of a failed service request", () => {
  it.each([
    ["a refused key", "wrong-key", {}, "Brave Search didn't accept the API key. Check the key in its settings."],
    ["a refusal of a service without a key", "wrong-key", { keyless: true }, "Brave Search refused the request. Check its settings."],
    ["a refused sign-in of the account's gateway", "wrong-key", { signIn: true }, "Brave Search didn't accept your sign-in. Sign in again under Settings → Account."],
    ["no connection to an address the user set", "unreachable", {}, "Couldn't connect to Brave Search. Check that the service is running and its address is right."],
    ["no connection to a fixed address", "unreachable", { addressFixed: true }, "Couldn't connect to Brave Search. Check your network connection, or try again later."],
  ] as const)("%s", (_name, cause, options, expected) => {
    setLocaleSetting("en-US");
    expect(serviceErrorSentence(cause, "Brave Search", options)).toBe(expected);
  });

  it("starts with a capital when the name does not, and follows the interface language", () => {
    setLocaleSetting("en-US");
    expect(serviceErrorSentence("server-error", "the update server")).toBe("The update server had a problem on its side (a server error).");
    setLocaleSetting("zh-CN");
    expect(serviceErrorSentence("no-network", "更新服务器", { addressFixed: true })).toBe("无法访问 更新服务器：找不到它的服务器域名。请检查网络连接。");
  });

  it("keeps the raw words for Details, and shows them alone when the cause is none it knows", () => {
    setLocaleSetting("en-US");
    expect(describeServiceError(new LLMError("invalid x-api-key", "authentication", { statusCode: 401 }), "Anthropic")).toEqual({
      cause: "wrong-key",
      text: "Anthropic didn't accept the API key. Check the key in its settings.",
      detail: "invalid x-api-key",
    });
    expect(describeServiceError(new Error("prompt is too long"), "Anthropic")).toEqual({ cause: null, text: "prompt is too long", detail: "prompt is too long" });
  });
});
