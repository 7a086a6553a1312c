import { act } from "react";
import { render as mount } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setLocaleSetting, useSettingsStore } from "../../../settings";
import type { FakeSecretStore } from "../../../settings/testing";
import { useWorkspaceStore } from "../../../skills/workspaceStore";
import { useToastStore } from "../../../base/toastStore";
import { byTestId as $, allByTestId as all, click, flush, setUpSettingsTest, tearDownSettingsTest, toasts } from "../testing";
import { DiagnosticPanel } from "./DiagnosticPanel";
import { sendDiagnosticBundle } from "./diagnosticBundle";
import { useMcpStore } from "../../../mcp";
import { useDiagnosticStore } from "./diagnosticStore";
import { explainFileError, explainModelError } from "./explainers";
import { dtext, type DiagnosticResult } from "./types";

vi.mock("./diagnosticBundle", async (original) => {
  const real = await original<typeof import("./diagnosticBundle")>();
  return { ...real, sendDiagnosticBundle: vi.fn(real.sendDiagnosticBundle) };
});

let secrets: FakeSecretStore;
const APP_DATA = "/home/tester/Library/Application Support/ai.tarvolen.desktop";
const diagnostics = () => useDiagnosticStore.getState();
const settings = () => useSettingsStore.getState();
const render = () => act(async () => void mount(<DiagnosticPanel />));
const row = (id: string) => document.querySelector<HTMLElement>(`[data-item-id="${id}"]`)!;
const section = (category: string) => document.querySelector<HTMLElement>(`[data-testid="diagnostic-category"][data-category="${category}"]`)!;
const summary = (category: string) => $("diagnostic-category-summary", section(category))!.textContent;

function item(id: string, fields: Partial<DiagnosticResult>): DiagnosticResult {
  return { id, category: id.split(":")[0] as DiagnosticResult["category"], name: id, status: "passed", checkedAt: 1, durationMs: 1, ...fields };
}

/** Results as a finished earlier run left them (so the page does not run by itself). */
function showResults(...items: DiagnosticResult[]) {
  useDiagnosticStore.setState({ results: Object.fromEntries(items.map((i) => [i.id, i])), lastCheckedAt: Date.now() - 5 * 60_000 });
}

beforeEach(() => {
  secrets = setUpSettingsTest();
  secrets.fake.files.mkdir(APP_DATA);
  useWorkspaceStore.setState({ currentPath: null });
  useDiagnosticStore.setState({ results: {}, lastCheckedAt: null, isChecking: false, reRunning: {}, includeRawText: false, exportInProgress: false, lastExportPath: null });
  settings().openSystemSettings("diagnostic");
});
afterEach(() => {
  vi.useRealTimers();
  tearDownSettingsTest(secrets);
});

describe("checks", () => {
  it("runs by itself on the first visit and shows the outcome by category", async () => {
    useSettingsStore.setState({ providers: [] });
    // The write probe holds the permissions group until released.
    let release!: () => void;
    const held = new Promise<void>((resolve) => (release = resolve));
    secrets.fake.handle("plugin:fs|write_text_file", async ({ path }) => {
      await held;
      secrets.fake.files.write(String(path), "x");
      return null;
    });
    await render();
    await flush();
    expect($("diagnostic-banner")!.dataset.state).toBe("checking");
    expect($("diagnostic-banner-text")!.textContent).toBe("Running diagnostic… (5)");
    expect(($("diagnostic-run-all") as HTMLButtonElement).disabled).toBe(true);
    await act(async () => release());
    await flush();

    expect($("diagnostic-banner-text")!.textContent).toBe("2 warning(s) detected");
    expect($("diagnostic-banner")!.textContent).toContain("Last checked · Just now");
    expect($("diagnostic-run-all")!.textContent).toBe("Re-run");
    expect(summary("ai-services")).toBe("0 passed · 1 warn · 0 failed");
    expect(summary("permissions")).toBe("All 1 passed");
    expect(summary("mcp")).toBe("Not configured");
    expect(summary("network")).toBe("Not configured");
    // Sections with something to look at start open; quiet ones closed until clicked.
    expect(row("ai-services:none")).not.toBeNull();
    expect(row("app:version")).toBeNull();
    await click($("diagnostic-category-header", section("app"))!);
    expect(row("app:version")!.textContent).toContain("v0.1.2 · Latest");
  });

  it("does not run again by itself once a run has finished", async () => {
    showResults(item("app:version", { metric: "v0.1.2 · Latest" }));
    await render();
    await flush();
    expect(diagnostics().lastCheckedAt).toBeLessThan(Date.now() - 60_000);
    expect($("diagnostic-banner-text")!.textContent).toBe("All systems healthy");
  });

  it("says when nothing was diagnosed yet", async () => {
    useDiagnosticStore.setState({ isChecking: true });
    await render();
    await act(async () => useDiagnosticStore.setState({ isChecking: false }));
    expect($("diagnostic-banner-text")!.textContent).toBe("Not yet diagnosed");
    expect($("diagnostic-run-all")!.textContent).toBe("Run diagnostic");
  });

  it.each<[string, DiagnosticResult, () => unknown]>([
    [
      "opens the settings on the AI services",
      item("ai-services:none", { status: "warning", suggestedAction: { type: "open-settings", target: "ai-services", label: "Open AI services" } }),
      () => expect([settings().viewMode, settings().activeSystemTab]).toEqual(["settings", "ai-services"]),
    ],
    [
      "opens the toolbox on its MCP tab",
      item("mcp:web", { status: "failed", errorMessage: "down", suggestedAction: { type: "open-toolbox", target: "mcp", label: "Open extensions" } }),
      () => expect([settings().viewMode, settings().activeToolboxTab]).toEqual(["toolbox", "mcp"]),
    ],
    [
      "opens the About tab for an update",
      item("app:version", { status: "warning", suggestedAction: { type: "open-settings", target: "about", label: "Check update" } }),
      () => expect(settings().activeSystemTab).toBe("about"),
    ],
    [
      "checks the item again",
      item("app:version", { status: "failed", suggestedAction: { type: "retry", label: "Retry" } }),
      () => expect(diagnostics().results["app:version"]).toMatchObject({ status: "passed", metric: { key: "appVersionLatest" } }),
    ],
  ])("the suggested action %s", async (_case, result, check) => {
    showResults(result);
    await render();
    const action = $("diagnostic-item-action", row(result.id))!;
    expect(action.textContent).toBe(result.suggestedAction!.label);
    await click(action);
    await flush();
    check();
  });

  it("draws a result in the language of the moment, found in another; a plain stored text stays as it is", async () => {
    const { message, action } = explainModelError("Unauthorized", 401, "authentication");
    showResults(
      item("ai-services:openai", { name: "OpenAI", status: "failed", errorMessage: message, ...(action && { suggestedAction: action }) }),
      item("permissions:app-data", { name: dtext("permAppData"), status: "failed", errorMessage: explainFileError("EACCES: permission denied") }),
      item("mcp:web", { name: "web", status: "failed", errorMessage: "spawn npx ENOENT" }),
      item("ai-services:tarvolen", { name: "塔沃AI", status: "failed", errorMessage: message }),
    );
    await render();
    const texts = () => [
      $("diagnostic-item-message", row("ai-services:openai"))!.textContent,
      $("diagnostic-item-action", row("ai-services:openai"))!.textContent,
      row("permissions:app-data").querySelector("span")!.textContent,
      $("diagnostic-item-message", row("mcp:web"))!.textContent,
      row("ai-services:tarvolen").querySelector("span")!.textContent,
    ];
    expect(texts()).toEqual(["API key is invalid or expired", "Fix API key", "App data directory writable", "spawn npx ENOENT", "Tarvolen AI"]);
    await act(async () => setLocaleSetting("zh-CN"));
    expect(texts()).toEqual(["API Key 无效或已过期", "修复 API Key", "应用数据目录可写", "spawn npx ENOENT", "塔沃AI"]);
  });

  it("shows the raw detail on request and copies the error", async () => {
    showResults(
      item("network:reachability", {
        name: "Network reachability",
        status: "failed",
        errorMessage: "Network check failed",
        errorDetail: "https://api.example.com/v1/models → HTTP 503",
      }),
      item("skills:loader", { name: "Skill loader", status: "warning", errorMessage: "No skills loaded" }),
      item("mcp:odd", { name: "odd", status: "warning", metric: "connecting" }),
    );
    await render();
    const network = row("network:reachability");
    expect($("diagnostic-item-message", network)!.textContent).toBe("Network check failed");
    expect($("diagnostic-item-detail", network)).toBeNull();
    await click($("diagnostic-item-detail-toggle", network)!);
    expect($("diagnostic-item-detail", network)!.textContent).toBe("https://api.example.com/v1/models → HTTP 503");
    expect($("diagnostic-item-detail-toggle", network)!.textContent).toBe("Hide details");
    expect($("diagnostic-item-detail-toggle", row("skills:loader"))).toBeNull();

    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const copies: [string, string][] = [
      ["network:reachability", "[diagnostic] network/Network reachability: https://api.example.com/v1/models → HTTP 503"],
      ["skills:loader", "[diagnostic] skills/Skill loader: No skills loaded"],
      ["mcp:odd", "[diagnostic] mcp/odd: (no detail)"],
    ];
    for (const [id, text] of copies) {
      await click($("diagnostic-item-copy", row(id))!);
      await flush();
      expect(secrets.fake.desktop.clipboardText).toBe(text);
    }
    expect($("diagnostic-item-copy", network)!.textContent).toBe("Copied");
    await act(async () => vi.advanceTimersByTime(1_500));
    expect($("diagnostic-item-copy", network)!.textContent).toBe("Copy error");
  });

  it("re-runs one group, shows a spinner on an item being re-run, and keeps the buttons off during a full run", async () => {
    useMcpStore.setState({ servers: { web: { config: { name: "web", enabled: true }, status: "connected", tools: [] } } });
    showResults(item("mcp:web", { status: "failed", errorMessage: "down" }));
    await render();
    await act(async () => useDiagnosticStore.setState({ reRunning: { "mcp:web": true } }));
    expect(($("diagnostic-item-rerun", row("mcp:web")) as HTMLButtonElement).disabled).toBe(true);
    await act(async () => useDiagnosticStore.setState({ reRunning: {}, isChecking: true }));
    expect(all("diagnostic-category-rerun").every((b) => (b as HTMLButtonElement).disabled)).toBe(true);
    await act(async () => useDiagnosticStore.setState({ isChecking: false }));

    await click($("diagnostic-category-rerun", section("mcp"))!);
    await flush();
    expect(diagnostics().results["mcp:web"]).toMatchObject({ status: "passed", metric: { key: "mcpToolCount", values: { n: 0 } } });
    expect(summary("mcp")).toBe("All 1 passed");
  });
});

describe("export", () => {
  beforeEach(() => showResults(item("app:version", {})));

  it("saves the bundle, shows what it holds, and copies its path", async () => {
    await render();
    await click($("diagnostic-save")!);
    await flush();
    const card = $("diagnostic-export-success")!;
    const path = diagnostics().lastExportPath!;
    expect(path).toMatch(/^\/home\/tester\/Downloads\/Tarvolen-Diagnostic\/tarvolen-diagnostic-global-.*\.zip$/);
    expect(card.textContent).toContain(path.split("/").at(-1));
    expect($("diagnostic-export-meta", card)!.textContent).toMatch(/^\d+\.\dKB · 1[3-6] files · \d+ text fields scrubbed$/);

    await click($("diagnostic-export-copy-path", card)!);
    await flush();
    expect(secrets.fake.desktop.clipboardText).toBe(path);
    expect($("diagnostic-export-copy-path", card)!.textContent).toBe("Path copied");

    await click($("diagnostic-export-manifest", card)!);
    const manifest = [...$("diagnostic-manifest")!.querySelectorAll("li")].map((li) => li.textContent);
    expect(manifest).toContain("README.txt");
    expect(manifest).toContain("settings/providers.json");
    await act(async () => void document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));
    expect($("diagnostic-manifest")).toBeNull();

    await click($("diagnostic-export-dismiss")!);
    expect($("diagnostic-export-success")).toBeNull();
  });

  it.each([
    ["a refusal it can explain", "failed to create directory: Permission denied (os error 13)", "OS denied access to this folder. Check System Settings → Privacy & Security\nfailed to create directory: Permission denied (os error 13)"],
    ["a failure it cannot", "device busy", "device busy"],
  ])("tells why saving failed: %s", async (_case, raw, message) => {
    secrets.fake.fail("plugin:fs|mkdir", raw);
    await render();
    await click($("diagnostic-save")!);
    await flush();
    expect(toasts()).toEqual([{ type: "error", title: "Export failed", message }]);
    expect(useToastStore.getState().toasts[0].duration).toBe(6_000);
    expect($("diagnostic-export-success")).toBeNull();
    expect(diagnostics().exportInProgress).toBe(false);
  });

  it("cannot send to the developers while no destination is configured", async () => {
    let release!: () => void;
    vi.mocked(sendDiagnosticBundle).mockImplementationOnce(
      () =>
        new Promise((_, reject) => {
          release = () => reject(new Error("no_console_url"));
        }),
    );
    await render();
    await click($("diagnostic-upload")!);
    await flush();
    expect($("diagnostic-upload")!.textContent).toBe("Uploading…");
    expect(($("diagnostic-save") as HTMLButtonElement).disabled).toBe(true);
    await act(async () => release());
    await flush();
    expect(toasts()).toEqual([{ type: "error", title: "Upload failed", message: "no_console_url" }]);
    expect(($("diagnostic-save") as HTMLButtonElement).disabled).toBe(false);
  });

  it("fails the upload by default with the missing destination", async () => {
    await render();
    await click($("diagnostic-upload")!);
    await flush();
    expect(toasts()).toEqual([{ type: "error", title: "Upload failed", message: "no_console_url" }]);
  });

  it("warns when raw message text is included", async () => {
    await render();
    await click($("diagnostic-include-raw")!);
    expect(diagnostics().includeRawText).toBe(true);
    expect(useToastStore.getState().toasts).toEqual([
      expect.objectContaining({
        type: "warning",
        title: "⚠ Bundle will include your raw conversation text. Enable only if you trust the recipient.",
        duration: 4_000,
      }),
    ]);
    await click($("diagnostic-include-raw")!);
    expect(diagnostics().includeRawText).toBe(false);
    expect(useToastStore.getState().toasts).toHaveLength(1);
  });

  it("shows the start of the device identifier and copies all of it", async () => {
    localStorage.setItem("tarvolen_device_id", "0123abcd-4567-4890-a123-456789abcdef");
    await render();
    expect($("diagnostic-device-id")!.textContent).toBe("0123abcd");
    await click($("diagnostic-device-id")!);
    await flush();
    expect(secrets.fake.desktop.clipboardText).toBe("0123abcd-4567-4890-a123-456789abcdef");
  });
});
