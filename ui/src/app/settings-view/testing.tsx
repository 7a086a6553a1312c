// Fixtures for the settings panels' tests: the fake platform with a secret
// store in memory, English texts, default settings and no toasts.

import { act } from "react";
import { cleanup } from "@testing-library/react";
import { createDefaultSettings, setLocaleSetting, useSettingsStore } from "../../settings";
import { resetAuthStore } from "../../settings/account/testing";
import { installFakeSecretStore, type FakeSecretStore } from "../../settings/testing";
import { useToastStore } from "../../base/toastStore";
import { stopBehaviorSensor } from "./behaviorSensor";
import { MCP_STORE_KEY, useMcpStore } from "../../mcp";

// The tests drive React through act() themselves, besides the library's render.
(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

export function setUpSettingsTest(): FakeSecretStore {
  const secrets = installFakeSecretStore();
  setLocaleSetting("en-US");
  useSettingsStore.setState(createDefaultSettings());
  useToastStore.setState({ toasts: [] });
  useMcpStore.setState({ servers: {}, isLoading: false });
  // Emptying the store wrote it; a test starts with no stored entry.
  localStorage.removeItem(MCP_STORE_KEY);
  return secrets;
}

export function tearDownSettingsTest(secrets: FakeSecretStore): void {
  cleanup();
  resetAuthStore();
  stopBehaviorSensor();
  secrets.fake.uninstall();
  setLocaleSetting("system");
  localStorage.clear();
}

export const byTestId = (testId: string, scope: ParentNode = document) => scope.querySelector<HTMLElement>(`[data-testid="${testId}"]`);
export const allByTestId = (testId: string, scope: ParentNode = document) => [
  ...scope.querySelectorAll<HTMLElement>(`[data-testid="${testId}"]`),
];
export const click = (el: HTMLElement) => act(async () => el.click());

/** Sets a controlled input's text the way React notices it: the native setter, then an input event. */
export function typeInto(input: HTMLInputElement, value: string): void {
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(input, value);
  input.dispatchEvent(new Event("input", { bubbles: true }));
}

export const pressEnter = (input: HTMLElement) =>
  act(async () => void input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })));

/** Lets started but not awaited work (probes, refreshes, file writes) finish and render. */
export async function flush(): Promise<void> {
  for (let i = 0; i < 20; i++) await act(async () => {});
}

export const toasts = () => useToastStore.getState().toasts.map(({ type, title, message }) => ({ type, title, message }));
