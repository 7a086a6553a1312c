import { act } from "react";
import { render as mount } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { SETTINGS_VERSION, useSettingsStore, type SystemTab } from "../../settings";
import { loadSettingsFrom, type FakeSecretStore } from "../../settings/testing";
import { SettingsView } from "./SettingsView";
import { byTestId as $, click, flush, setUpSettingsTest, tearDownSettingsTest, toasts } from "./testing";

let secrets: FakeSecretStore;
const shownPanel = () => document.querySelector<HTMLElement>('[data-testid^="settings-panel-"]')!.dataset.testid;
const currentTabs = () => [...document.querySelectorAll('[data-testid^="settings-tab-"][aria-current="page"]')].map((el) => el.getAttribute("data-testid"));
const store = () => useSettingsStore.getState();
const render = () => act(async () => void mount(<SettingsView />));

beforeEach(() => {
  secrets = setUpSettingsTest();
});
afterEach(() => tearDownSettingsTest(secrets));

describe("tabs", () => {
  it("opens on Usage Stats after a restart, follows clicks, and a given tab wins over the last one", async () => {
    store().openSystemSettings("general");
    await loadSettingsFrom({ state: { language: "en-US" }, version: SETTINGS_VERSION });
    expect(store().viewMode).toBe("chat");
    store().openSystemSettings();
    await render();
    expect(shownPanel()).toBe("settings-panel-usage");
    expect($("settings-panel-usage")!.querySelector('[data-testid="usage-stats-panel"]')).not.toBeNull();
    expect(currentTabs()).toEqual(["settings-tab-usage"]);

    await click($("settings-tab-general")!);
    expect(shownPanel()).toBe("settings-panel-general");
    expect(currentTabs()).toEqual(["settings-tab-general"]);

    await act(async () => store().openSystemSettings("account"));
    expect(shownPanel()).toBe("settings-panel-account");
    await act(async () => store().openSystemSettings());
    expect(shownPanel()).toBe("settings-panel-account");
    expect(store().viewMode).toBe("settings");
  });

  it("lists the twelve tabs in order and shows the preferences for an unknown tab id", async () => {
    useSettingsStore.setState({ activeSystemTab: "no-such-tab" as SystemTab });
    await render();
    const labels = [...document.querySelectorAll('nav [data-testid^="settings-tab-"]')].map((el) => el.textContent);
    expect(labels).toEqual([
      "Usage Stats",
      "Account",
      "Models",
      "IM Channels",
      "Web Search",
      "Personal Memory",
      "Tarvolen AI's Personality",
      "Security",
      "Preferences",
      "Diagnostic",
      "Feedback",
      "Version",
    ]);
    expect(shownPanel()).toBe("settings-panel-general");
    expect($("general-settings")).not.toBeNull();
  });

  it("shows the contact picture on the feedback tab", async () => {
    useSettingsStore.setState({ activeSystemTab: "feedback" });
    await render();
    const img = $("feedback-panel")!.querySelector("img")!;
    expect([img.alt, img.width, img.height]).toEqual(["WeChat QR", 208, 208]);
    expect($("feedback-panel")!.textContent).toContain("Scan to add on WeChat for feedback or discussion");
  });
});

describe("preferences", () => {
  const choose = (group: string, value: string) => click(document.querySelector<HTMLElement>(`[data-testid="${group}"] [data-value="${value}"]`)!);

  it("switches every text at once when the language changes, and back with Follow System", async () => {
    vi.spyOn(navigator, "language", "get").mockReturnValue("en-US");
    await act(async () => store().setLanguage("system"));
    useSettingsStore.setState({ activeSystemTab: "general" });
    await render();
    expect($("settings-tab-general")!.textContent).toBe("Preferences");

    await choose("language-choice", "zh-CN");
    expect(store().language).toBe("zh-CN");
    expect($("settings-tab-general")!.textContent).toBe("偏好");
    expect($("general-settings")!.textContent).toContain("关闭窗口时");
    expect($("language-choice")!.textContent).toBe("跟随系统简体中文English");

    await choose("language-choice", "system");
    expect(store().language).toBe("system");
    expect($("settings-tab-general")!.textContent).toBe("Preferences");
  });

  it("stores the close action", async () => {
    useSettingsStore.setState({ activeSystemTab: "general", closeAction: "ask" });
    await render();
    await choose("close-action-choice", "quit");
    expect(store().closeAction).toBe("quit");
    expect($("close-action-choice")!.querySelector('[aria-checked="true"]')!.textContent).toBe("Quit directly");
  });

  const probes: {
    name: string;
    switchId: string;
    command: string;
    /** What the probe sends: the screen capture is called with an empty argument object. */
    args: object | undefined;
    field: "behaviorSensorEnabled" | "computerUseEnabled";
    title: string;
    message: string;
  }[] = [
    {
      name: "behaviour sensing",
      switchId: "behavior-sensor-switch",
      command: "get_active_window",
      args: undefined,
      field: "behaviorSensorEnabled",
      title: "Cannot access window info",
      message: "Tarvolen AI reads the front window from the X11 display. Make sure it runs in an X11 session (or under XWayland) with DISPLAY set.",
    },
    {
      name: "computer use",
      switchId: "computer-use-switch",
      command: "capture_screen",
      args: {},
      field: "computerUseEnabled",
      title: "Cannot capture screen",
      message:
        "Tarvolen AI captures the screen through the X11 display and simulates keyboard and mouse through its XTEST extension. Make sure it runs in an X11 session (or under XWayland) with DISPLAY set.",
    },
  ];

  it.each(probes)("$name: a failed probe leaves it off and says what the display lacks", async ({ switchId, command, field, title, message }) => {
    useSettingsStore.setState({ activeSystemTab: "general" });
    await render();
    await click($(switchId)!);
    await flush();
    expect(secrets.fake.callsTo(command)).toHaveLength(1);
    expect(store()[field]).toBe(false);
    expect($(switchId)!.getAttribute("aria-checked")).toBe("false");
    expect(toasts()).toEqual([{ type: "error", title, message }]);
  });

  it.each(probes)("$name: stays disabled while probing, turns on when the probe answers, turns off without probing", async ({ switchId, command, args, field }) => {
    let answer!: (value: unknown) => void;
    secrets.fake.handle(command, () => new Promise((resolve) => (answer = resolve)));
    useSettingsStore.setState({ activeSystemTab: "general" });
    await render();
    await click($(switchId)!);
    expect(($(switchId) as HTMLButtonElement).disabled).toBe(true);
    await act(async () => answer({ app_name: "Terminal" }));
    await flush();
    expect(store()[field]).toBe(true);
    expect(($(switchId) as HTMLButtonElement).disabled).toBe(false);
    expect(secrets.fake.callsTo(command)).toEqual([args]);

    await click($(switchId)!);
    expect(store()[field]).toBe(false);
    expect(secrets.fake.callsTo(command)).toHaveLength(1);
    expect(toasts()).toEqual([]);
  });

  it("offers to clear behaviour data only while sensing is on, and leaves an empty array", async () => {
    secrets.fake.files.write("/home/tester/.tarvolen/behavior-log.json", '[{"appName":"Mail","timestamp":1,"hour":0}]');
    useSettingsStore.setState({ activeSystemTab: "general" });
    await render();
    expect($("behavior-sensor-clear")).toBeNull();

    await act(async () => store().setBehaviorSensorEnabled(true));
    await click($("behavior-sensor-clear")!);
    await flush();
    expect(secrets.fake.files.read("/home/tester/.tarvolen/behavior-log.json")).toBe("[]");
    expect(toasts()).toEqual([{ type: "success", title: "All behavior data cleared", message: undefined }]);
  });
});
