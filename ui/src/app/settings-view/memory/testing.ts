// Fixtures for the memory and personality pages' tests: the fake platform
// with its file system in memory under the fake home, English texts, default
// settings, and the console quiet (the pages log what fails).

import { cleanup } from "@testing-library/react";
import { vi } from "vitest";
import { _resetScanCache } from "../../../conversations/memory";
import { HOME } from "../../../conversations/memory/testing";
import { installDisk, type Disk } from "../../../conversations/testing";
import { createDefaultSettings, setLocaleSetting, useSettingsStore } from "../../../settings";

export function setUpMemoryPageTest(): Disk {
  vi.spyOn(console, "error").mockImplementation(() => {});
  _resetScanCache();
  const disk = installDisk(HOME);
  setLocaleSetting("en-US");
  useSettingsStore.setState(createDefaultSettings());
  return disk;
}

export function tearDownMemoryPageTest(disk: Disk): void {
  cleanup();
  disk.uninstall();
  setLocaleSetting("system");
  localStorage.clear();
  vi.useRealTimers();
  vi.restoreAllMocks();
}
