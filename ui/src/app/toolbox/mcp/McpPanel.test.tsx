import { act } from "react";
import { cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createDefaultSettings, setLocaleSetting, useSettingsStore } from "../../../settings";
import { installFakeSecretStore, type FakeSecretStore } from "../../../settings/testing";
import { SECRET_MARKER, autoConnectMcpServers, disconnectAllMcpServers, useMcpStore } from "../../../mcp";
import { resetMcpSecrets } from "../../../mcp/mcpSecrets";
import { installFakeMcpProcesses, type FakeMcpProcesses } from "../../../mcp/testing";
import { McpPanel } from "./McpPanel";
import { parseJsonConfig } from "./mcpPanelModel";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let secrets: FakeSecretStore;
let processes: FakeMcpProcesses;
const $ = (id: string) => document.querySelector<HTMLElement>(`[data-testid="${id}"]`);
const text = (id: string) => $(id)?.textContent ?? null;
/** Lets React and the in-process servers finish: until nothing is connecting any more. */
const flush = async () => {
  for (let i = 0; i < 200; i++) {
    await act(async () => new Promise((resolve) => setTimeout(resolve, 1)));
    const busy = Object.values(useMcpStore.getState().servers).some((s) => s.status === "connecting");
    if (!busy && i > 3 && !document.querySelector('[data-testid="mcp-test"][disabled]')) return;
  }
};
const click = async (el: HTMLElement | null) => {
  await act(async () => el!.click());
  await flush();
};
const type = (el: HTMLElement | null, value: string) => act(async () => void fireEvent.change(el!, { target: { value } }));
const server = (name: string) => useMcpStore.getState().servers[name];
const mineRows = () => [...document.querySelectorAll<HTMLElement>('[data-testid="mcp-group-mine"] [data-testid^="mcp-server-row-"]')].map((el) => el.textContent);

beforeEach(async () => {
  localStorage.clear();
  resetMcpSecrets();
  useMcpStore.setState({ servers: {}, isLoading: false });
  secrets = installFakeSecretStore();
  processes = installFakeMcpProcesses(secrets.fake, {
    "tool-server": { tools: [{ name: "echo", description: "Echoes" }, { name: "sum" }] },
    npx: { tools: [{ name: "query" }] },
  });
  setLocaleSetting("en-US");
  useSettingsStore.setState(createDefaultSettings());
  vi.spyOn(console, "log").mockImplementation(() => undefined);
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  await act(async () => void render(<McpPanel />));
});

afterEach(async () => {
  cleanup();
  await disconnectAllMcpServers();
  secrets.fake.uninstall();
  setLocaleSetting("system");
});

async function addByJson(json: unknown) {
  await click($("mcp-add"));
  await click($("mcp-dialog-mode-json"));
  await type($("mcp-json"), JSON.stringify(json));
  await click($("mcp-dialog-save"));
}

async function addByForm(fields: { name: string; command: string; args?: string; env?: string }) {
  await click($("mcp-add"));
  await type($("mcp-form-name"), fields.name);
  await type($("mcp-form-command"), fields.command);
  if (fields.args) await type($("mcp-form-args"), fields.args);
  if (fields.env) await type($("mcp-form-env"), fields.env);
  await click($("mcp-dialog-save"));
}

describe("the MCP panel", () => {
  it("adds every pasted server, connects them, and selects the first; an entry without command or URL runs npx", async () => {
    await addByJson({ mcpServers: { alpha: { command: "tool-server", args: ["--x"] }, beta: {} } });
    expect($("mcp-dialog")).toBeNull();
    expect(mineRows()).toEqual(["alpha", "beta"]);
    expect(server("alpha")).toMatchObject({ status: "connected", config: { transport: "stdio", command: "tool-server", args: ["--x"] } });
    expect(server("beta")).toMatchObject({ status: "connected", config: { command: "npx", args: [] } });
    expect(text("mcp-server-detail")).toContain("alpha");
    expect($("mcp-server-status")!.dataset.status).toBe("connected");

    await click($("mcp-tools-toggle"));
    expect([...document.querySelectorAll('[data-testid="mcp-tool-row"]')].map((row) => row.textContent)).toEqual(["echoEchoes", "sum"]);
  });

  it.each([
    { json: "{not json", shown: "Invalid JSON format" },
    { json: '{"mcpServers": {}}', shown: "No servers found in JSON" },
  ])("refuses $json with “$shown”", async ({ json, shown }) => {
    await click($("mcp-add"));
    await click($("mcp-dialog-mode-json"));
    await type($("mcp-json"), json);
    await click($("mcp-dialog-save"));
    expect(text("mcp-json-error")).toBe(shown);
    expect(useMcpStore.getState().servers).toEqual({});
  });

  it("says why a server it did not stop is gone: its process ended, with its last error line, and Connect brings it back", async () => {
    // As at start-up: the store follows the manager.
    await act(async () => autoConnectMcpServers());
    await addByForm({ name: "files", command: "tool-server" });
    const spawned = processes.last("tool-server");
    spawned.stderr("Error: EACCES: permission denied, open '/data/index.db'");
    spawned.stderr("  ");
    await act(async () => spawned.exit());
    await flush();
    expect($("mcp-server-status")!.dataset.status).toBe("disconnected");
    expect(text("mcp-server-status")).toBe("Disconnected: the server process ended by itself.");
    expect(text("mcp-server-ended-error")).toBe("The last line it wrote to its error output: Error: EACCES: permission denied, open '/data/index.db'");
    expect(text("mcp-server-ended")).toContain("Click Connect to start it again.");
    expect(text("mcp-connect")).toBe("Connect");

    await act(async () => setLocaleSetting("zh-CN"));
    expect(text("mcp-server-status")).toBe("未连接：服务器进程已自行结束。");
    await act(async () => setLocaleSetting("en-US"));

    await click($("mcp-connect"));
    expect($("mcp-server-status")!.dataset.status).toBe("connected");
    expect($("mcp-server-ended")).toBeNull();

    // A disconnect the user asked for is no end to explain.
    await click($("mcp-connect"));
    expect(text("mcp-server-status")).toBe("Disconnected");
    expect($("mcp-server-ended")).toBeNull();
  });

  it("shows a connection failure on the server, and the test result", async () => {
    await addByForm({ name: "broken", command: "not-installed" });
    expect(text("mcp-server-status")).toBe("Connection failed");
    expect(text("mcp-error")).toMatch(/^Failed to spawn 'not-installed'/);
    await click($("mcp-test"));
    expect(text("mcp-test-result")).toMatch(/^Failed to spawn 'not-installed'/);

    await addByForm({ name: "good", command: "tool-server" });
    await click($("mcp-test"));
    expect(text("mcp-test-result")).toBe("Connection successful (2 tools)");
    await click($("mcp-logs-toggle"));
    expect([...document.querySelectorAll('[data-testid="mcp-log-message"]')].map((el) => el.textContent)).toEqual(["Connected, discovered 2 tools"]);
  });

  it("never shows an environment value, and an edit that keeps the marker keeps the value", async () => {
    await addByForm({ name: "gh", command: "tool-server", env: '{"TOKEN": "ghp_secret"}' });
    expect(text("mcp-server-extra")).toBe(`{"TOKEN":"${SECRET_MARKER}"}`);
    expect(document.body.textContent).not.toContain("ghp_secret");

    await click($("mcp-edit"));
    expect(($("mcp-form-env") as HTMLTextAreaElement).value).not.toContain("ghp_secret");
    await click($("mcp-dialog-mode-json"));
    expect(($("mcp-json") as HTMLTextAreaElement).value).toBe(
      JSON.stringify({ gh: { command: "tool-server", env: { TOKEN: SECRET_MARKER } } }, null, 2),
    );
    await click($("mcp-dialog-mode-form"));
    await type($("mcp-form-args"), "--verbose");
    await click($("mcp-dialog-save"));
    expect(processes.last()).toMatchObject({ args: ["--verbose"], env: { TOKEN: "ghp_secret" } });
    expect(secrets.entries.get("mcp:gh:env:TOKEN")).toBe("ghp_secret");
  });

  it("an edit by pasted JSON replaces the whole configuration", async () => {
    await addByForm({ name: "gh", command: "tool-server", args: "--a", env: '{"TOKEN": "t"}' });
    await click($("mcp-edit"));
    await click($("mcp-dialog-mode-json"));
    await type($("mcp-json"), JSON.stringify({ other: { command: "tool-server" } }));
    await click($("mcp-dialog-save"));
    expect(server("gh")).toMatchObject({ status: "connected", config: { name: "gh", command: "tool-server", args: [] } });
    expect(server("gh").config.env).toBeUndefined();
    await vi.waitFor(() => expect(secrets.entries.has("mcp:gh:env:TOKEN")).toBe(false));
    expect(useMcpStore.getState().servers.other).toBeUndefined();
  });

  it("switching an edited server from local to remote keeps its name and reconnects it over HTTP", async () => {
    await addByForm({ name: "svc", command: "tool-server" });
    await click($("mcp-edit"));
    expect(($("mcp-form-name") as HTMLInputElement).disabled).toBe(true);
    await click($("mcp-form-transport-http"));
    await type($("mcp-form-url"), "http://127.0.0.1:9/mcp");
    await click($("mcp-dialog-save"));
    expect(processes.last().killed).toBe(true);
    expect(server("svc").config).toMatchObject({ name: "svc", transport: "http", url: "http://127.0.0.1:9/mcp" });
    expect(server("svc").config.command).toBeUndefined();
    // Nothing answers there; the failure names the HTTP attempts.
    expect(server("svc").status).toBe("error");
    expect(text("mcp-error")).toMatch(/^HTTP transport failed\./);
    expect(text("mcp-server-target")).toBe("http://127.0.0.1:9/mcp");
  });

  it("lists an installed example under Examples with its state, not under Mine", async () => {
    await click($("mcp-example-row-sqlite"));
    await type($("mcp-example-arg-2"), "/data/app.db");
    await click($("mcp-install"));
    expect(server("sqlite")).toMatchObject({ status: "connected", config: { args: ["-y", "@anthropic/mcp-server-sqlite", "/data/app.db"] } });
    expect(mineRows()).toEqual([]);
    expect($("mcp-example-row-sqlite")).toBeNull();
    expect(document.querySelector('[data-testid="mcp-group-examples"] [data-testid="mcp-server-row-sqlite"]')).not.toBeNull();
    expect(text("mcp-server-detail")).toContain("sqlite");

    // Removed, it is an example again, and stays selected as one.
    await click($("mcp-remove"));
    expect(server("sqlite")).toBeUndefined();
    expect($("mcp-example-detail")!.textContent).toContain("sqlite");
  });

  it("removing the selected own server selects the one before it", async () => {
    await addByJson({ one: { command: "tool-server" }, two: { command: "tool-server" }, three: { command: "tool-server" } });
    await click($("mcp-server-row-three"));
    await click($("mcp-remove"));
    expect(mineRows()).toEqual(["one", "two"]);
    expect($("mcp-server-row-two")!.getAttribute("aria-current")).toBe("true");
  });
});

describe("pasted configurations", () => {
  it("takes remote entries by their URL and keeps only object headers and environments", () => {
    expect(
      parseJsonConfig(
        JSON.stringify({
          web: { url: "https://x/mcp", headers: { A: "1" } },
          bad: { url: "https://y/mcp", headers: "nope" },
          local: { command: "uvx", args: ["pkg", 3], env: ["no"] },
          skipped: "not an object",
        }),
      ),
    ).toEqual({
      configs: [
        { name: "web", transport: "http", url: "https://x/mcp", headers: { A: "1" }, enabled: true },
        { name: "bad", transport: "http", url: "https://y/mcp", enabled: true },
        { name: "local", transport: "stdio", command: "uvx", args: ["pkg", "3"], enabled: true },
      ],
    });
  });
});
