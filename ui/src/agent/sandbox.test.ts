import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createFakePlatform, type FakePlatform } from "../platform/fake";
import { useSettingsStore } from "../settings";
import {
  getPlatform,
  getSystemInfo,
  initNetworkProxy,
  initPlatform,
  isNetworkIsolationActive,
  isSandboxActive,
  resetSandboxState,
  rewritePython,
  syncNetworkWhitelist,
} from "./sandbox";

let fake: FakePlatform;

beforeEach(() => {
  resetSandboxState();
  fake = createFakePlatform({ dirs: { home: "/home/alice" } }).install();
  useSettingsStore.setState({ sandboxEnabled: true, networkIsolationEnabled: false, networkWhitelist: ["pypi.org"], allowPrivateNetworks: true });
});

afterEach(() => {
  fake.uninstall();
});

function sandboxProbe(answer: unknown): void {
  fake.handle("run_argv_command", (args) => {
    expect(args).toMatchObject({ program: "true", args: [], sandboxEnabled: true });
    if (typeof answer === "string") throw answer;
    return answer;
  });
}

describe("platform and sandbox", () => {
  it("answers unknown before the platform is read", () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    expect(getPlatform()).toBe("unknown");
    expect(warn).toHaveBeenCalledWith('[platform] getPlatform() called before initPlatform() — defaulting to "unknown"');
  });

  it.each([
    ["the sandbox works", { stdout: "", stderr: "", code: 0 }, true],
    ["bubblewrap is missing", { stdout: "", stderr: "sandbox-exec: bubblewrap (bwrap) is not installed", code: 71 }, false],
    ["the stand-in cannot start", "Failed to spawn command: No such file or directory", false],
  ])("on Linux, when %s, the switches follow the settings: %s", async (_what, answer, works) => {
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    sandboxProbe(answer);
    expect(await initPlatform()).toBe("linux");
    expect(getPlatform()).toBe("linux");
    expect(isSandboxActive()).toBe(works);
    useSettingsStore.setState({ networkIsolationEnabled: true });
    expect(isNetworkIsolationActive()).toBe(works);
    useSettingsStore.setState({ sandboxEnabled: false });
    expect([isSandboxActive(), isNetworkIsolationActive()]).toEqual([false, false]);
  });
});

describe("network proxy", () => {
  beforeEach(async () => {
    sandboxProbe({ stdout: "", stderr: "", code: 0 });
    await initPlatform();
  });

  it("starts no proxy while isolation is off, and then has no whitelist to update", async () => {
    await initNetworkProxy();
    await syncNetworkWhitelist();
    expect(fake.callsTo("start_network_proxy")).toEqual([]);
    expect(fake.callsTo("update_network_whitelist")).toEqual([]);
  });

  it("tries a failed start again, starts once, and then pushes whitelist changes", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const info = vi.spyOn(console, "info").mockImplementation(() => undefined);
    useSettingsStore.setState({ networkIsolationEnabled: true });
    fake.fail("start_network_proxy", "Failed to bind network proxy: address in use");
    await initNetworkProxy();
    expect(error).toHaveBeenCalledWith("[sandbox] Failed to start network proxy:", "Failed to bind network proxy: address in use");
    await syncNetworkWhitelist();
    expect(fake.callsTo("update_network_whitelist")).toEqual([]);

    fake.handle("start_network_proxy", 41234);
    await initNetworkProxy();
    await initNetworkProxy();
    expect(fake.callsTo("start_network_proxy")).toEqual([
      { whitelist: ["pypi.org"], allowPrivateNetworks: true },
      { whitelist: ["pypi.org"], allowPrivateNetworks: true },
    ]);
    expect(info).toHaveBeenCalledWith("[sandbox] Network proxy started on port 41234");

    useSettingsStore.setState({ networkWhitelist: ["pypi.org", "*.example.com"], allowPrivateNetworks: false });
    fake.handle("update_network_whitelist", null);
    await syncNetworkWhitelist();
    expect(fake.callsTo("update_network_whitelist")).toEqual([{ whitelist: ["pypi.org", "*.example.com"], allowPrivateNetworks: false }]);
  });
});

describe("embedded Python", () => {
  const py = "/opt/Tarvolen AI/python-runtime/bin/python3";

  it.each([
    ["python3 -m http.server", `'${py}' -I -m http.server`],
    ["  python3.11 x.py", `  '${py}' -I x.py`],
    ["python", `'${py}' -I`],
    ["python3 a.py && python3 b.py", `'${py}' -I a.py && python3 b.py`],
    ["pythonic x", "pythonic x"],
    ["mypython x", "mypython x"],
    ["python3.x y", "python3.x y"],
  ])("%j becomes %j", (command, expected) => {
    expect(rewritePython(command, py)).toBe(expected);
  });

  it("never rewrites without a carried interpreter, and leaves a plain path unquoted", () => {
    expect(rewritePython("python3 x.py", null)).toBe("python3 x.py");
    expect(rewritePython("python3 x.py", "/opt/py/bin/python3")).toBe("/opt/py/bin/python3 -I x.py");
  });
});

describe("getSystemInfo", () => {
  it("reads the folders once and takes the user name from the home folder", async () => {
    sandboxProbe({ stdout: "", stderr: "", code: 0 });
    const info = await getSystemInfo();
    expect(info).toEqual({
      platform: "linux",
      home: "/home/alice",
      desktop: "/home/alice/Desktop",
      documents: "/home/alice/Documents",
      downloads: "/home/alice/Downloads",
      username: "alice",
    });
    expect(await getSystemInfo()).toBe(info);
    expect(getPlatform()).toBe("linux");
  });
});
