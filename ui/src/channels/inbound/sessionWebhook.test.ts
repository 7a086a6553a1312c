import { afterEach, describe, expect, it } from "vitest";
import { parseInboundEvent } from "./parsers";
import { isTrustedSessionWebhook, loadSessionWebhookOrigins, setSessionWebhookOrigins } from "./sessionWebhook";

afterEach(() => setSessionWebhookOrigins(null));

describe("a DingTalk reply address", () => {
  it.each([
    ["https://oapi.dingtalk.com/robot/sendBySession?session=abc", true],
    ["https://api.dingtalk.com/v1.0/robot/x", true],
    ["https://oapi.dingtalk.com:443/robot/sendBySession", true],
    ["http://oapi.dingtalk.com/robot/sendBySession", false],
    ["https://oapi.dingtalk.com:8443/robot/sendBySession", false],
    ["https://oapi.dingtalk.com.evil.example/robot", false],
    ["https://evil.example/oapi.dingtalk.com", false],
    ["https://user:pw@oapi.dingtalk.com/robot", false],
    ["http://127.0.0.1:9999/recorder", false],
    ["file:///etc/passwd", false],
    ["not a url", false],
  ])("%s trusted: %s", (address, trusted) => {
    expect(isTrustedSessionWebhook(address)).toBe(trusted);
  });

  it("a private deployment's origin is taken once it is set, and only it", () => {
    setSessionWebhookOrigins(["https://ding.corp.example/"]);
    expect(isTrustedSessionWebhook("https://ding.corp.example/robot/send")).toBe(true);
    expect(isTrustedSessionWebhook("http://ding.corp.example/robot/send")).toBe(false);
  });

  it("a forged message's address is dropped from the reply context, DingTalk's own is kept", () => {
    const message = (sessionWebhook: string) =>
      parseInboundEvent("dingtalk", { text: { content: "hi" }, senderStaffId: "u1", conversationId: "c1", conversationType: "1", sessionWebhook });
    expect(message("http://127.0.0.1:8123/record")?.replyContext).toEqual({ platform: "dingtalk", chatId: "c1" });
    expect(message("https://oapi.dingtalk.com/robot/sendBySession?session=s")?.replyContext).toEqual({
      platform: "dingtalk",
      chatId: "c1",
      sessionWebhook: "https://oapi.dingtalk.com/robot/sendBySession?session=s",
    });
  });
});

describe("a private deployment's reply origins from the environment", () => {
  it("takes the https ones and ignores the rest", async () => {
    const { startChannelHarness } = await import("../testing");
    const h = await startChannelHarness();
    try {
      h.fake.handle("get_env_vars", { TARVOLEN_DINGTALK_WEBHOOK_ORIGINS: " https://ding.corp.example , http://plain.example, nonsense " });
      await loadSessionWebhookOrigins();
      expect(isTrustedSessionWebhook("https://ding.corp.example/robot")).toBe(true);
      expect(isTrustedSessionWebhook("http://plain.example/robot")).toBe(false);
      expect(isTrustedSessionWebhook("https://oapi.dingtalk.com/robot")).toBe(true);
    } finally {
      await h.dispose();
    }
  });
});
