// Fixtures of the toolbox's tests: the fake platform with a home folder, the
// toolbox mounted over the discovered skills, and small DOM helpers.

import { act } from "react";
import { cleanup, fireEvent, render } from "@testing-library/react";
import { vi } from "vitest";
import { createFakePlatform, type FakePlatform } from "../../platform/fake";
import { createDefaultSettings, setLocaleSetting, useSettingsStore } from "../../settings";
import { useDiscoveryStore } from "../../skills";
import { ToolboxView } from "./ToolboxView";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

export const HOME = "/home/tester";
export const USER = `${HOME}/.tarvolen/skills`;

export const skillMd = (name: string, description: string, extra = "", body = `# ${name}\nSteps.`) =>
  `---\nname: ${name}\ndescription: ${description}\n${extra}---\n${body}\n`;

export const $ = (id: string) => document.querySelector<HTMLElement>(`[data-testid="${id}"]`);
export const click = (el: HTMLElement | null) => act(async () => el!.click());
export const flush = async () => {
  for (let i = 0; i < 20; i++) await act(async () => {});
};
export const type = (el: HTMLElement | null, value: string) => act(async () => void fireEvent.change(el!, { target: { value } }));
export const rowNames = () => [...document.querySelectorAll<HTMLElement>('[data-testid^="skill-row-"]')].map((el) => el.dataset.testid!.slice(10));

/** The fake platform, English, default settings, the toolbox open; console noise silenced. */
export function setUpToolbox(): FakePlatform {
  const fake = createFakePlatform({ dirs: { home: HOME } }).install();
  setLocaleSetting("en-US");
  useSettingsStore.setState(createDefaultSettings());
  useSettingsStore.getState().openToolbox();
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
  return fake;
}

export function tearDownToolbox(fake: FakePlatform): void {
  cleanup();
  fake.uninstall();
  setLocaleSetting("system");
  localStorage.clear();
  vi.restoreAllMocks();
}

export async function mountToolbox(workspace: string | null = null) {
  await act(async () => void useDiscoveryStore.getState().refresh(workspace));
  await flush();
  await act(async () => void render(<ToolboxView />));
  await flush();
}
