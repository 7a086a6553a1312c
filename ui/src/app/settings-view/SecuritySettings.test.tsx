import { act } from "react";
import { render as mount } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { initNetworkProxy, initPlatform, resetSandboxState } from "../../agent/sandbox";
import { useSettingsStore } from "../../settings";
import type { FakeSecretStore } from "../../settings/testing";
import { grantPathAccess, hasPathGrant, resetPathGuard } from "../../skills/pathGuard";
import { TooltipProvider } from "../../components/Tooltip";
import { SecuritySettings } from "./SecuritySettings";
import {
  byTestId as $,
  allByTestId as all,
  click,
  flush,
  pressEnter,
  setUpSettingsTest,
  tearDownSettingsTest,
  typeInto as type,
} from "./testing";

let secrets: FakeSecretStore;
const store = () => useSettingsStore.getState();

const dialogButton = (label: string) =>
  [...$("confirm-dialog")!.querySelectorAll("button")].find((b) => b.textContent === label)!;

/** Whether the sandbox stand-in answers the platform probe. */
function sandboxWorks(works: boolean) {
  if (works) secrets.fake.handle("run_argv_command", { stdout: "", stderr: "", code: 0 });
  else secrets.fake.fail("run_argv_command", "bwrap: No permissions to create new namespace");
}

async function render() {
  await act(async () => void mount(<TooltipProvider><SecuritySettings /></TooltipProvider>));
  await flush();
}

beforeEach(() => {
  secrets = setUpSettingsTest();
  resetSandboxState();
  resetPathGuard();
  sandboxWorks(true);
});
afterEach(() => {
  vi.restoreAllMocks();
  tearDownSettingsTest(secrets);
  resetSandboxState();
  resetPathGuard();
});

describe("sandbox", () => {
  it("turns on at once from the row, asks before turning off, and hides what needs it while off", async () => {
    useSettingsStore.setState({ sandboxEnabled: false });
    await render();
    expect($("network-isolation-row")).toBeNull();
    expect($("authorized-directories")).toBeNull();
    expect($("permission-mode-standard")).not.toBeNull();
    expect($("content-guard-switch")).not.toBeNull();

    await click($("sandbox-row")!);
    expect(store().sandboxEnabled).toBe(true);
    expect($("confirm-dialog")).toBeNull();
    expect($("network-isolation-row")).not.toBeNull();
    expect($("authorized-directories")).not.toBeNull();

    await click($("sandbox-switch")!);
    expect($("confirm-dialog")!.textContent).toContain("Disabling the sandbox allows AI shell commands");
    await click(dialogButton("Cancel"));
    expect(store().sandboxEnabled).toBe(true);

    await click($("sandbox-row")!);
    await click($("confirm-dialog-confirm")!);
    expect(store().sandboxEnabled).toBe(false);
    expect($("network-isolation-row")).toBeNull();
  });

  it("explains the application-layer protection where no OS sandbox works", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    sandboxWorks(false);
    await render();
    expect(warn).toHaveBeenCalledWith("[sandbox] Sandbox unavailable:", expect.any(String));
    expect($("sandbox-block")).toBeNull();
    expect($("sandbox-switch")).toBeNull();
    expect($("sandbox-unavailable")!.textContent).toBe(
      "OS-level sandbox is not available on this platform." +
        "Application-layer protection is active: sensitive path blocking (credentials, keys, browser data) · dangerous command detection (format, registry delete, encoded execution, etc.) · command injection prevention.",
    );
    expect($("authorized-directories")).toBeNull();
    expect($("permission-mode-smart")).not.toBeNull();
    expect($("content-guard-switch")).not.toBeNull();
  });
});

describe("network whitelist", () => {
  async function renderWithIsolation({ proxyRunning }: { proxyRunning: boolean }) {
    secrets.fake.handle("start_network_proxy", 18899).handle("update_network_whitelist", null);
    useSettingsStore.setState({ networkIsolationEnabled: true, networkWhitelist: ["api.example.com"] });
    await initPlatform();
    if (proxyRunning) await initNetworkProxy();
    await render();
  }

  it("adds trimmed new entries, removes them, and sends every change to the running proxy", async () => {
    await renderWithIsolation({ proxyRunning: true });
    const input = $("whitelist-input") as HTMLInputElement;
    const add = $("whitelist-add") as HTMLButtonElement;
    expect(add.disabled).toBe(true);

    await act(async () => type(input, "  *.corp.example  "));
    expect(add.disabled).toBe(false);
    await click(add);
    expect(input.value).toBe("");
    await act(async () => type(input, "10.0.0.0/8"));
    await pressEnter(input);
    // The same entry again, and blanks, change nothing.
    await act(async () => type(input, " api.example.com"));
    await pressEnter(input);
    await act(async () => type(input, "   "));
    await pressEnter(input);
    expect(store().networkWhitelist).toEqual(["api.example.com", "*.corp.example", "10.0.0.0/8"]);
    expect(all("whitelist-entry").map((e) => e.textContent)).toEqual(["api.example.com", "*.corp.example", "10.0.0.0/8"]);

    await click($("whitelist-entry")!.querySelector("button")!);
    await click($("allow-private-switch")!);
    await flush();
    expect(store().networkWhitelist).toEqual(["*.corp.example", "10.0.0.0/8"]);
    expect(store().allowPrivateNetworks).toBe(false);
    expect(secrets.fake.callsTo("update_network_whitelist")).toEqual([
      { whitelist: ["api.example.com", "*.corp.example"], allowPrivateNetworks: true },
      { whitelist: ["api.example.com", "*.corp.example", "10.0.0.0/8"], allowPrivateNetworks: true },
      { whitelist: ["*.corp.example", "10.0.0.0/8"], allowPrivateNetworks: true },
      { whitelist: ["*.corp.example", "10.0.0.0/8"], allowPrivateNetworks: false },
    ]);
  });

  it("keeps edits in the settings only while no proxy runs (isolation switched on during this run)", async () => {
    await renderWithIsolation({ proxyRunning: false });
    await act(async () => type($("whitelist-input") as HTMLInputElement, "pypi.internal"));
    await click($("whitelist-add")!);
    await flush();
    expect(store().networkWhitelist).toEqual(["api.example.com", "pypi.internal"]);
    expect(secrets.fake.callsTo("update_network_whitelist")).toEqual([]);
  });

  it("keeps the new list when the proxy refuses it", async () => {
    await renderWithIsolation({ proxyRunning: true });
    secrets.fake.fail("update_network_whitelist", "proxy gone");
    const logged = vi.spyOn(console, "error").mockImplementation(() => undefined);
    await click($("whitelist-entry")!.querySelector("button")!);
    await flush();
    expect(logged).toHaveBeenCalledWith("[sandbox] Failed to update whitelist:", "proxy gone");
    expect(store().networkWhitelist).toEqual([]);
    expect($("whitelist-entry")).toBeNull();
  });

  it("shows the whitelist only while isolation is on", async () => {
    await render();
    expect($("network-whitelist")).toBeNull();
    await click($("network-isolation-switch")!);
    expect(store().networkIsolationEnabled).toBe(true);
    expect($("network-whitelist")!.textContent).toContain("npm · PyPI · GitHub · GitLab · Anthropic · OpenAI · DeepSeek");
  });
});

describe("permission mode and content scanner", () => {
  it("selects a mode card at once and outlines only the current one", async () => {
    await render();
    await click($("permission-mode-autonomous")!);
    expect(store().permissionMode).toBe("autonomous");
    expect(["standard", "smart", "autonomous"].map((m) => $(`permission-mode-${m}`)!.getAttribute("aria-checked"))).toEqual([
      "false",
      "false",
      "true",
    ]);
  });

  it("asks before turning the scanner off and turns it back on at once", async () => {
    await render();
    await click($("content-guard-switch")!);
    expect($("confirm-dialog")!.textContent).toContain("Disable content safety scanner?");
    await click(dialogButton("Cancel"));
    expect(store().safety.enableContentGuard).toBe(true);

    await click($("content-guard-switch")!);
    await click($("confirm-dialog-confirm")!);
    expect(store().safety.enableContentGuard).toBe(false);

    await click($("content-guard-switch")!);
    expect($("confirm-dialog")).toBeNull();
    expect(store().safety.enableContentGuard).toBe(true);
  });
});

describe("authorized write directories", () => {
  it("lists the write grants in order and revokes every access kind of one", async () => {
    grantPathAccess("/home/tester/projects/a/", ["read", "write"]);
    grantPathAccess("/home/tester/only-read", ["read"]);
    grantPathAccess("/srv/out", ["write"]);
    await render();
    expect(all("authorized-directory").map((row) => row.querySelector("span")!.textContent)).toEqual([
      "/home/tester/projects/a",
      "/srv/out",
    ]);

    await click(all("authorized-directory")[0].querySelector("button")!);
    expect(hasPathGrant("/home/tester/projects/a", "read")).toBe(false);
    expect(all("authorized-directory")).toHaveLength(1);

    await click(all("authorized-directory")[0].querySelector("button")!);
    expect($("authorized-directories-empty")!.textContent).toBe(
      "No authorized directories yet. Tarvolen AI will request authorization when needed.",
    );
  });
});
