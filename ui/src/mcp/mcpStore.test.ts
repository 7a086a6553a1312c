import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeSecretStore, type FakeSecretStore } from "../settings/testing";
import { mcpManager } from "./mcpManager";
import { resetMcpSecrets, SECRET_MARKER } from "./mcpSecrets";
import { autoConnectMcpServers, disconnectAllMcpServers, MCP_STORE_KEY, useMcpStore } from "./mcpStore";
import { installFakeMcpProcesses, type FakeMcpProcesses } from "./testing";

let secrets: FakeSecretStore;
let processes: FakeMcpProcesses;

beforeEach(() => {
  localStorage.clear();
  sessionStorage.clear();
  resetMcpSecrets();
  useMcpStore.setState({ servers: {}, isLoading: false });
  secrets = installFakeSecretStore();
  processes = installFakeMcpProcesses(secrets.fake, { "tool-server": { tools: [{ name: "echo", description: "Echoes" }, { name: "sum" }] } });
  vi.spyOn(console, "log").mockImplementation(() => undefined);
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});

afterEach(async () => {
  await disconnectAllMcpServers();
  secrets.fake.uninstall();
});

const stored = () => JSON.parse(localStorage.getItem(MCP_STORE_KEY) ?? "null");
const server = (name: string) => useMcpStore.getState().servers[name];

/** Loads the store again from what local storage holds, as a new start of the page does. */
async function reload(entry: unknown) {
  useMcpStore.setState({ servers: {} });
  localStorage.setItem(MCP_STORE_KEY, JSON.stringify(entry));
  await useMcpStore.persist.rehydrate();
}

describe("entries", () => {
  it("adding under a taken name replaces the configuration and resets the state", async () => {
    const { addServer, connectServer } = useMcpStore.getState();
    addServer({ name: "a", command: "tool-server" });
    await connectServer("a");
    expect(server("a")).toMatchObject({ status: "connected", tools: [{ name: "echo", description: "Echoes" }, { name: "sum" }] });
    expect(server("a").lastConnectedAt).toBeGreaterThan(0);

    addServer({ name: "a", command: "other", enabled: false });
    expect(server("a")).toEqual({ config: { name: "a", command: "other", enabled: false }, status: "disconnected", tools: [] });
    addServer({ name: "b", command: "x" });
    expect(server("b").config.enabled).toBe(true);
  });

  it("a failed connection becomes the entry's error until cleared", async () => {
    useMcpStore.getState().addServer({ name: "broken", command: "missing-program" });
    await useMcpStore.getState().connectServer("broken");
    expect(server("broken").status).toBe("error");
    expect(server("broken").error).toMatch(/^Failed to spawn 'missing-program'/);
    useMcpStore.getState().clearServerError("broken");
    expect(server("broken")).toMatchObject({ status: "disconnected" });
    expect(server("broken").error).toBeUndefined();
  });

  it("follows the manager: a server whose process ended is disconnected, without tools", async () => {
    useMcpStore.getState().addServer({ name: "a", command: "tool-server" });
    await autoConnectMcpServers();
    expect(server("a").status).toBe("connected");
    processes.last().exit();
    await vi.waitFor(() => expect(server("a")).toMatchObject({ status: "disconnected", tools: [] }));
  });

  it("at start, ends the local servers an earlier page of the window left running, then connects anew", async () => {
    useMcpStore.getState().addServer({ name: "a", command: "tool-server" });
    await useMcpStore.getState().connectServer("a");
    const earlier = processes.last().id;
    // A reload: the page's state is gone, the session's note and the process are not.
    mcpManager["servers"].clear();
    useMcpStore.setState((s) => {
      s.servers.a.status = "disconnected";
    });
    secrets.fake.clearCalls();
    await autoConnectMcpServers();
    expect(secrets.fake.calls.filter((c) => c.cmd === "mcp_kill" || c.cmd === "mcp_spawn").map((c) => [c.cmd, c.args?.id])).toEqual([
      ["mcp_kill", earlier],
      ["mcp_spawn", processes.last().id],
    ]);
    expect(JSON.parse(sessionStorage.getItem("tarvolen-mcp-processes")!)).toEqual([processes.last().id]);
  });

  it("connects every enabled, disconnected server once", async () => {
    const { addServer } = useMcpStore.getState();
    addServer({ name: "on", command: "tool-server" });
    addServer({ name: "off", command: "tool-server", enabled: false });
    addServer({ name: "busy", command: "tool-server" });
    useMcpStore.setState((s) => {
      s.servers.busy.status = "connecting";
    });
    await useMcpStore.getState().connectAllEnabled();
    expect(processes.started).toHaveLength(1);
    expect(server("on").status).toBe("connected");
    expect(server("off").status).toBe("disconnected");
    expect(server("busy").status).toBe("connecting");
  });

  it("removing a connected server disconnects it", async () => {
    useMcpStore.getState().addServer({ name: "a", command: "tool-server" });
    await useMcpStore.getState().connectServer("a");
    useMcpStore.getState().removeServer("a");
    expect(server("a")).toBeUndefined();
    await vi.waitFor(() => expect(processes.last().killed).toBe(true));
    expect(mcpManager.isConnected("a")).toBe(false);
  });
});

describe("persistence", () => {
  it("a store saved while connected comes back disconnected and without tools", async () => {
    useMcpStore.getState().addServer({ name: "a", command: "tool-server", timeout: 5000 });
    await useMcpStore.getState().connectServer("a");
    const saved = stored();
    expect(saved.version).toBe(1);
    expect(saved.state).toEqual({ servers: { a: { config: { name: "a", command: "tool-server", timeout: 5000, enabled: true }, status: "disconnected", tools: [] } } });

    await reload({ version: 1, state: { servers: { a: { config: { name: "a", command: "tool-server" }, status: "connected", tools: [{ name: "echo" }] } } } });
    expect(server("a")).toEqual({ config: { name: "a", command: "tool-server", enabled: true }, status: "disconnected", tools: [] });
  });
});

describe("credentials", () => {
  it("keeps environment values and headers in the secret store, markers in local storage, and real values for connecting", async () => {
    const { addServer, connectServer } = useMcpStore.getState();
    addServer({ name: "gh", command: "tool-server", env: { TOKEN: "ghp_secret", EMPTY: "" } });
    addServer({ name: "web", url: "http://127.0.0.1:1/mcp", headers: { Authorization: "Bearer abc" } });

    await vi.waitFor(() => expect(secrets.entries.size).toBe(2));
    expect(Object.fromEntries(secrets.entries)).toEqual({ "mcp:gh:env:TOKEN": "ghp_secret", "mcp:web:header:Authorization": "Bearer abc" });
    const text = localStorage.getItem(MCP_STORE_KEY) ?? "";
    expect(text).not.toContain("ghp_secret");
    expect(text).not.toContain("Bearer abc");
    expect(server("gh").config.env).toEqual({ TOKEN: SECRET_MARKER, EMPTY: "" });

    // A new start: the value comes from the secret store.
    resetMcpSecrets();
    await connectServer("gh");
    expect(processes.last().env).toEqual({ TOKEN: "ghp_secret", EMPTY: "" });
  });

  it("an edit that leaves the marker keeps the value; a dropped or emptied name loses it", async () => {
    const { addServer, updateServer } = useMcpStore.getState();
    addServer({ name: "gh", command: "tool-server", env: { A: "1", B: "2", C: "3" } });
    updateServer("gh", { env: { A: SECRET_MARKER, C: "" } });
    await vi.waitFor(() => expect([...secrets.entries.keys()]).toEqual(["mcp:gh:env:A"]));
    expect(secrets.entries.get("mcp:gh:env:A")).toBe("1");
    useMcpStore.getState().removeServer("gh");
    await vi.waitFor(() => expect(secrets.entries.size).toBe(0));
  });

  it("moves values an older version kept in clear into the secret store at start", async () => {
    await reload({ version: 1, state: { servers: { gh: { config: { name: "gh", command: "tool-server", env: { TOKEN: "old" } }, status: "disconnected", tools: [] } } } });
    expect(server("gh").config.env).toEqual({ TOKEN: SECRET_MARKER });
    await autoConnectMcpServers();
    expect(secrets.entries.get("mcp:gh:env:TOKEN")).toBe("old");
    expect(localStorage.getItem(MCP_STORE_KEY)).not.toContain("old");
    expect(processes.last().env).toEqual({ TOKEN: "old" });
  });

  it("keeps a clear value where it was while the secret store refuses it", async () => {
    secrets.fake.fail("secret_set", "store locked");
    await reload({ version: 1, state: { servers: { gh: { config: { name: "gh", command: "tool-server", env: { TOKEN: "old" } }, status: "disconnected", tools: [] } } } });
    await autoConnectMcpServers();
    expect(stored().state.servers.gh.config.env).toEqual({ TOKEN: "old" });
    expect(processes.last().env).toEqual({ TOKEN: "old" });
  });
});
