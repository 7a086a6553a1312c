// Small shared services of the agent engine: the sandbox and network-isolation
// switches as the command runners need them, the start of the native network
// proxy and its whitelist updates, the platform the interface runs on, the
// Python interpreter the program may carry, and the cached system facts.

import { fs, invoke, os, path } from "../platform";
import { userNameFromHome } from "../base/pathUtils";
import { useSettingsStore } from "../settings";

export interface SystemInfo {
  platform: string;
  home: string;
  desktop: string;
  documents: string;
  downloads: string;
  username: string;
}

interface CommandOutput {
  stdout: string;
  stderr: string;
  code: number;
}

let platformName: string | null = null;
let hasSandbox = false;
let platformInit: Promise<string> | null = null;
let proxyStarted = false;
let pythonPath: Promise<string | null> | null = null;
let systemInfo: Promise<SystemInfo> | null = null;

// On Linux the sandbox is our stand-in around bubblewrap. Whether it works
// depends on the machine (bubblewrap installed, user namespaces allowed), so
// one sandboxed run of `true` decides it.
async function probeSandbox(): Promise<boolean> {
  try {
    const out = await invoke<CommandOutput>("run_argv_command", {
      program: "true",
      args: [],
      cwd: null,
      timeout: 10,
      sandboxEnabled: true,
      networkIsolation: false,
    });
    return out.code === 0;
  } catch (reason) {
    console.warn("[sandbox] Sandbox unavailable:", reason);
    return false;
  }
}

/** Reads the platform's name once (and, on Linux, whether the sandbox works); answers the name. */
export function initPlatform(): Promise<string> {
  platformInit ??= (async () => {
    const name = os.platform();
    if (name === "macos") hasSandbox = true;
    else if (name === "linux") hasSandbox = await probeSandbox();
    platformName = name;
    return name;
  })();
  return platformInit;
}

export function getPlatform(): string {
  if (platformName === null) {
    console.warn('[platform] getPlatform() called before initPlatform() — defaulting to "unknown"');
    return "unknown";
  }
  return platformName;
}

export function isMacOS(): boolean {
  return platformName === "macos";
}

export function isWindows(): boolean {
  return platformName === "windows";
}

export function shellLabel(): string {
  return isWindows() ? "PowerShell" : "zsh/bash";
}

/** Whether the platform has a working sandbox (known once `initPlatform` has finished). */
export function platformHasSandbox(): boolean {
  return hasSandbox;
}

export function isSandboxActive(): boolean {
  return hasSandbox && useSettingsStore.getState().sandboxEnabled;
}

export function isNetworkIsolationActive(): boolean {
  const { sandboxEnabled, networkIsolationEnabled } = useSettingsStore.getState();
  return hasSandbox && sandboxEnabled && networkIsolationEnabled;
}

/** Starts the proxy at most once; a failed start is tried again by the next call. */
export async function initNetworkProxy(): Promise<void> {
  if (proxyStarted || !hasSandbox) return;
  const { networkIsolationEnabled, networkWhitelist, allowPrivateNetworks } = useSettingsStore.getState();
  if (!networkIsolationEnabled) return;
  try {
    const port = await invoke<number>("start_network_proxy", { whitelist: networkWhitelist, allowPrivateNetworks });
    proxyStarted = true;
    console.info(`[sandbox] Network proxy started on port ${port}`);
  } catch (reason) {
    console.error("[sandbox] Failed to start network proxy:", reason);
  }
}

/** Pushes the whitelist to the proxy this page started; nothing when it did not start one. */
export async function syncNetworkWhitelist(): Promise<void> {
  if (!proxyStarted) return;
  const { networkWhitelist, allowPrivateNetworks } = useSettingsStore.getState();
  try {
    await invoke("update_network_whitelist", { whitelist: networkWhitelist, allowPrivateNetworks });
  } catch (reason) {
    console.error("[sandbox] Failed to update whitelist:", reason);
  }
}

async function existingFile(candidate: string): Promise<boolean> {
  try {
    return await fs.exists(candidate);
  } catch {
    return false;
  }
}

/** The interpreter the program carries in its resources (or in a development tree), else null; looked up once. */
export function getEmbeddedPythonPath(): Promise<string | null> {
  pythonPath ??= (async () => {
    const relative = isWindows() ? "python.exe" : "bin/python3";
    const candidates: (() => Promise<string>)[] = [
      async () => path.join(await path.resourceDir(), "python-runtime", relative),
      () => path.resolve("native", "python-runtime", relative),
      () => path.resolve("python-runtime", relative),
    ];
    for (const candidate of candidates) {
      let absolute: string;
      try {
        absolute = await candidate();
      } catch {
        continue;
      }
      if (await existingFile(absolute)) return absolute;
    }
    return null;
  })();
  return pythonPath;
}

export async function hasEmbeddedPython(): Promise<boolean> {
  return (await getEmbeddedPythonPath()) !== null;
}

const LEADING_PYTHON = /^(\s*)(python3\.\d+|python3|python)(?=\s|$)/;
const SHELL_SPECIAL = /[^A-Za-z0-9_\-./:=@%+,]/;

function shellWord(text: string): string {
  return SHELL_SPECIAL.test(text) ? `'${text.replace(/'/g, `'\\''`)}'` : text;
}

/** A leading python, python3 or python3.N becomes the carried interpreter in isolated mode. */
export async function resolveCommandPython(command: string): Promise<string> {
  const interpreter = await getEmbeddedPythonPath();
  return rewritePython(command, interpreter);
}

/** The rewrite itself, for a known interpreter (or none). */
export function rewritePython(command: string, interpreter: string | null): string {
  if (interpreter === null) return command;
  return command.replace(LEADING_PYTHON, (_whole, lead: string) => `${lead}${shellWord(interpreter)} -I`);
}

/**
 * The image tool that resamples, crops and converts image files: the system's
 * "sips" on macOS; elsewhere our stand-in over ImageMagick, next to the program.
 */
export async function imageToolProgram(): Promise<string> {
  if (isMacOS()) return "sips";
  return path.join(await path.resourceDir(), "tarvolen-sips");
}

export function getSystemInfo(): Promise<SystemInfo> {
  systemInfo ??= (async () => {
    const [platform, home, desktop, documents, downloads] = await Promise.all([
      Promise.resolve(os.platform()),
      path.homeDir(),
      path.desktopDir(),
      path.documentDir(),
      path.downloadDir(),
    ]);
    await initPlatform();
    return { platform, home, desktop, documents, downloads, username: userNameFromHome(home) };
  })();
  // A failed lookup is not kept: the next call tries again.
  systemInfo.catch(() => {
    systemInfo = null;
  });
  return systemInfo;
}

/** Forgets everything cached (tests). */
export function resetSandboxState(): void {
  platformName = null;
  hasSandbox = false;
  platformInit = null;
  proxyStarted = false;
  pythonPath = null;
  systemInfo = null;
}
