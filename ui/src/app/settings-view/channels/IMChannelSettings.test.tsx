import { act } from "react";
import { render as mount } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { useIMChannelStore } from "../../../channels";
import type { FakeSecretStore } from "../../../settings/testing";
import { TooltipProvider } from "../../../components/Tooltip";
import { IMChannelSettings } from "./IMChannelSettings";
import { allByTestId as all, byTestId as $, click, flush, pressEnter, setUpSettingsTest, tearDownSettingsTest, typeInto as type } from "../testing";

let secrets: FakeSecretStore;
const store = () => useIMChannelStore.getState();
const input = (testId: string, scope?: ParentNode) => $(testId, scope) as HTMLInputElement;

async function render() {
  await act(async () => void mount(<TooltipProvider><IMChannelSettings /></TooltipProvider>));
  await flush();
}

async function addFeishu(name = "研发群") {
  await click($("im-add-open")!);
  await act(async () => {
    type(input("im-add-name"), `  ${name}  `);
    type(input("im-add-app-id"), "cli_1");
  });
  expect(($("im-add-save") as HTMLButtonElement).disabled).toBe(true);
  await act(async () => type(input("im-add-app-secret"), "s3cret"));
  await click($("im-add-save")!);
  await flush();
}

beforeEach(() => {
  secrets = setUpSettingsTest();
  secrets.fake.handle("get_trigger_server_port", 41234);
  useIMChannelStore.setState({ channels: {}, sessions: {}, archivedSessions: {} });
});
afterEach(() => tearDownSettingsTest(secrets));

describe("IM channels panel", () => {
  it("adds a channel from the form with trimmed values, its secret in the secret store", async () => {
    await render();
    expect($("im-empty")!.textContent).toContain("No IM Channels");
    await addFeishu();
    const [channel] = Object.values(store().channels);
    expect(channel).toMatchObject({ platform: "feishu", name: "研发群", appId: "cli_1", appSecret: "s3cret", capability: "safe_tools", enabled: true });
    expect(secrets.entries.get(`im-channel:${channel!.id}`)).toBe("s3cret");
    expect($("im-add-form")).toBeNull();
    expect(all("im-channel-card")).toHaveLength(1);
  });

  it("writes every field through at once and shows the webhook address on the trigger server's port", async () => {
    await render();
    await addFeishu();
    await click($("im-channel-head")!);
    const id = Object.keys(store().channels)[0]!;
    await act(async () => type(input("im-field-name"), "新名字"));
    expect(store().channels[id]!.name).toBe("新名字");
    await act(async () => type(input("im-field-timeout"), ""));
    expect(store().channels[id]!.sessionTimeoutMinutes).toBe(0);
    await act(async () => type(input("im-field-timeout"), "5000"));
    expect(store().channels[id]!.sessionTimeoutMinutes).toBe(1440);
    expect($("im-webhook-url")!.textContent).toBe("http://127.0.0.1:41234/im/feishu/webhook");

    const users = input("im-allowed-user-input");
    for (const text of [" boss ", "boss", ""]) {
      await act(async () => type(users, text));
      await pressEnter(users);
    }
    expect(store().channels[id]!.allowedUsers).toEqual(["boss"]);
    expect(all("im-allowed-user").map((chip) => chip.textContent)).toEqual(["boss"]);

    await click($("im-channel-enabled")!);
    expect(store().channels[id]!.enabled).toBe(false);
  });

  it("asks for what each platform verifies its webhook callbacks with, and keeps it in the secret store", async () => {
    await render();
    await addFeishu();
    await click($("im-channel-head")!);
    const id = Object.keys(store().channels)[0]!;
    const labels = () => [...document.querySelectorAll("label > span:first-child")].map((s) => s.textContent);
    expect(labels()).toEqual(expect.arrayContaining(["Verification Token", "Encrypt Key"]));
    expect($("im-channel-body")!.textContent).toContain("Until set, callbacks to this URL are refused");
    await act(async () => type(input("im-field-webhook-secret"), "vt-9"));
    await act(async () => type(input("im-field-webhook-key"), "ek-9"));
    await flush();
    expect(store().channels[id]).toMatchObject({ webhookSecret: "vt-9", webhookKey: "ek-9" });
    expect(secrets.entries.get(`im-channel:${id}:webhook-secret`)).toBe("vt-9");
    expect(secrets.entries.get(`im-channel:${id}:webhook-key`)).toBe("ek-9");
    expect($("im-channel-body")!.textContent).not.toContain("Until set");

    // Slack has one signing secret; DingTalk signs with the app secret it already has.
    await act(async () => store().updateChannel(id, { platform: "slack" }));
    expect(labels()).toContain("Signing Secret");
    expect($("im-field-webhook-key")).toBeNull();
    await act(async () => store().updateChannel(id, { platform: "dingtalk" }));
    expect($("im-field-webhook-secret")).toBeNull();
    expect($("im-webhook-verify-hint")!.textContent).toContain("App Secret");
  });

  it("deletes only after the confirmation, closing the open card", async () => {
    await render();
    await addFeishu();
    await click($("im-channel-head")!);
    await click($("im-channel-delete")!);
    await click([...$("confirm-dialog")!.querySelectorAll("button")].find((b) => b.textContent === "Cancel")!);
    expect(Object.keys(store().channels)).toHaveLength(1);
    expect($("im-channel-body")).not.toBeNull();
    await click($("im-channel-delete")!);
    await click($("confirm-dialog-confirm")!);
    await flush();
    expect(store().channels).toEqual({});
    expect(all("im-channel-card")).toEqual([]);
  });

  it("shows the channel's status and last error", async () => {
    await render();
    await addFeishu();
    const id = Object.keys(store().channels)[0]!;
    await act(async () => store().setChannelStatus(id, "error", "[Feishu] Token error: app not found"));
    // Folded, the card names the cause beside the red dot.
    expect($("im-channel-error-line")!.textContent).toBe("[Feishu] Token error: app not found");
    await click($("im-channel-head")!);
    expect($("im-channel-error-line")).toBeNull();
    expect($("im-channel-status")!.dataset.status).toBe("error");
    expect($("im-channel-error")!.textContent).toBe("[Feishu] Token error: app not found");
  });
});
