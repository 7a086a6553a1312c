import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useChatStore } from "../conversations/chatStore";
import type { Conversation } from "../conversations/records";
import { createFakePlatform, type FakePlatform } from "../platform/fake";
import { setLocaleSetting, useSettingsStore } from "../settings";
import { App } from "./App";
// The views the root view loads on first use, read with this file so that the test runner's
// compiling them is not part of any test's time.
import "./automation";
import "./settings-view";
import "./toolbox";
import { useCloseDialogStore } from "./closeRequests";
import { ErrorBoundary } from "./ErrorBoundary";
import { defaultServices } from "./services";
import type { ShellServices } from "./startup";
import { useToastStore } from "../base/toastStore";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

/** Services that do nothing, so the root view starts without touching real stores. */
function quietServices(): ShellServices {
  const services = defaultServices();
  for (const key of Object.keys(services) as (keyof ShellServices)[]) {
    (services as unknown as Record<string, unknown>)[key] = key === "fetchAnnouncements" ? async () => [] : () => undefined;
  }
  return services;
}

const conversation = (id: string, status: Conversation["status"], messages = 1): Conversation => ({
  id,
  title: `Task ${id}`,
  createdAt: 1,
  updatedAt: 1,
  workspacePath: null,
  status,
  messages: Array.from({ length: messages }, (_, i) => ({ id: `${id}-${i}`, role: "user" as const, content: "hi", timestamp: 1 })),
});

let fake: FakePlatform;
let container: HTMLDivElement;
let root: Root;
const $ = (testId: string) => document.querySelector<HTMLElement>(`[data-testid="${testId}"]`);
const settle = () => act(async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
});

/** Whether the sidebar's width changes as an animation. */
const slides = () => /transition-\[width\]/.test($("sidebar-slot")?.className ?? "");

async function renderApp() {
  await act(async () => root.render(<App services={quietServices()} />));
  await settle();
}

beforeEach(() => {
  fake = createFakePlatform({ app: { version: "3.4.5" } }).install();
  fake.handle("plugin:window|set_title", null);
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "debug").mockImplementation(() => {});
  useSettingsStore.setState({ closeAction: "ask", viewMode: "chat", sidebarCollapsed: false, guideShown: true, updateInfo: null });
  useChatStore.setState({ conversations: {}, conversationIndex: {}, activeConversationId: null });
  useCloseDialogStore.setState({ open: false, remember: false });
  container = document.createElement("div");
  document.body.append(container);
  root = createRoot(container);
});
afterEach(() => {
  act(() => root.unmount());
  container.remove();
  fake.uninstall();
  setLocaleSetting("system");
  useToastStore.setState({ toasts: [] });
});

describe("root layout", () => {
  it("shows the sidebar, the welcome screen with the version, and the sidebar toggle", async () => {
    await renderApp();
    expect($("app-root")).not.toBeNull();
    expect($("sidebar")).not.toBeNull();
    expect($("welcome-screen")).not.toBeNull();
    expect($("app-version")?.textContent).toBe("3.4.5");
    expect($("sidebar-toggle")?.style.left).toBe("232px");
    expect($("right-panel-toggle")).toBeNull();
    expect(fake.callsTo("plugin:window|set_title")).toContainEqual({ title: expect.any(String) });
  });

  it.each([
    ["settings", "settings-view", "System Settings"],
    ["automation", "automation-view", "Automation"],
    ["toolbox", "toolbox-view", "Toolbox"],
  ] as const)("in the %s view hides the sidebar and offers a way back to the chat", async (mode, view, label) => {
    setLocaleSetting("en-US");
    await renderApp();
    await act(async () => useSettingsStore.setState({ viewMode: mode }));
    // The view's module loads on first use (already read by this file: see its imports).
    await vi.waitFor(() => expect($(view)).not.toBeNull());
    expect($("sidebar-slot")?.style.width).toBe("0px");
    // The view's own columns stand where they stay at once: a sidebar sliding away would carry
    // them under the pointer of a user who clicks straight away, and the click would be lost.
    expect(slides()).toBe(false);
    expect($("title-back")?.textContent).toBe(label);
    await act(async () => $("title-back")!.click());
    expect(useSettingsStore.getState().viewMode).toBe("chat");
    expect($("sidebar-slot")?.style.width).toBe("260px");
    // Folding the sidebar inside the chat view still slides.
    await act(async () => $("sidebar-toggle")!.click());
    expect($("sidebar-slot")?.style.width).toBe("0px");
    expect(slides()).toBe(true);
  });

  it("moves the sidebar toggle when collapsed, and shows the panel toggle for a conversation with messages", async () => {
    await renderApp();
    await act(async () => $("sidebar-toggle")!.click());
    expect(useSettingsStore.getState().sidebarCollapsed).toBe(true);
    expect($("sidebar-toggle")?.style.left).toBe("96px");
    await act(async () => useChatStore.setState({ conversations: { c1: conversation("c1", "idle") }, activeConversationId: "c1" }));
    expect($("right-panel-toggle")).not.toBeNull();
  });

  it("shows the secret-migration warning as a toast", async () => {
    const { notifySecretMigrationFailed } = await import("../settings/secretsClient");
    await renderApp();
    act(() => notifySecretMigrationFailed({ keys: ["provider:x"], error: "locked" }));
    expect(useToastStore.getState().toasts).toEqual([expect.objectContaining({ type: "warning" })]);
  });
});

describe("close requests", () => {
  it.each([
    ["quit", "app_exit"],
    ["minimize", "window_hide"],
  ] as const)("with the close setting %s calls %s without asking", async (action, command) => {
    fake.handle(command, null);
    useSettingsStore.setState({ closeAction: action });
    await renderApp();
    await act(async () => void fake.deliver("close-requested", null));
    await vi.waitFor(() => expect(fake.callsTo(command)).toHaveLength(1));
    expect(useCloseDialogStore.getState().open).toBe(false);
  });

  it("asks, and a remembered choice decides the next close without asking", async () => {
    fake.handle("window_hide", null);
    setLocaleSetting("en-US");
    await renderApp();
    await act(async () => void fake.deliver("close-requested", null));
    expect($("close-window-dialog")?.textContent).toContain("Would you like to quit the app or minimize to system tray?");
    expect($("close-dialog-running")).toBeNull();

    await act(async () => $("close-dialog-remember")!.click());
    await act(async () => $("close-dialog-minimize")!.click());
    await settle();
    expect(useSettingsStore.getState().closeAction).toBe("minimize");
    expect(fake.callsTo("window_hide")).toHaveLength(1);
    expect($("close-window-dialog")).toBeNull();

    await act(async () => void fake.deliver("close-requested", null));
    await settle();
    expect(fake.callsTo("window_hide")).toHaveLength(2);
    expect(useCloseDialogStore.getState().open).toBe(false);
  });

  it("warns in the dialog while a task runs, and a missing native command leaves the window as it was", async () => {
    useChatStore.setState({ conversations: { r: conversation("r", "running") } });
    const warned = vi.spyOn(console, "warn").mockImplementation(() => {});
    await renderApp();
    await act(async () => void fake.deliver("close-requested", null));
    expect($("close-dialog-running")).not.toBeNull();
    await act(async () => $("close-dialog-quit")!.click());
    await vi.waitFor(() => expect(warned).toHaveBeenCalledWith("[App]", "app_exit failed:", "Command app_exit not found"));
    expect(useSettingsStore.getState().closeAction).toBe("ask");
    expect($("app-root")).not.toBeNull();
  });
});

describe("error boundaries", () => {
  function Broken(): never {
    throw new Error("x".repeat(150));
  }

  it("shows the first 100 characters of a render error and renders again on Retry", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    let broken = true;
    function Maybe() {
      return broken ? <Broken /> : <div data-testid="recovered" />;
    }
    await act(async () =>
      root.render(
        <ErrorBoundary>
          <Maybe />
        </ErrorBoundary>,
      ),
    );
    expect($("render-error")?.textContent).toContain("x".repeat(100));
    expect($("render-error")?.textContent).not.toContain("x".repeat(101));
    broken = false;
    await act(async () => container.querySelector("button")!.click());
    expect($("recovered")).not.toBeNull();
  });
});
