// The health checks, one runner per category. A runner never throws at its
// caller: each failure becomes a result that says what went wrong, and a
// runner that breaks anyway answers one "internal error" item.

import { fs, path, platformFetch } from "../../../platform";
import { cloudAccessToken, useSettingsStore, type ProviderSettings } from "../../../settings";
import { testProviderConnection, type ConnectionTestResult } from "../../../llm/providerChecks";
import { describeFailure } from "../../../llm/providerChecks/shared";
import { isTarvolenProvider } from "../../../settings/providerList";
import { skillLoader, useWorkspaceStore } from "../../../skills";
import { APP_VERSION } from "../../deviceIdentity";
import { joinPath } from "../../../base/pathUtils";
import { useMcpStore } from "../../../mcp";
import { explainFileError, explainModelError, explainNetworkError } from "./explainers";
import { dtext, type DiagnosticAction, type DiagnosticCategory, type DiagnosticResult, type DiagnosticStatus, type DiagnosticText } from "./types";

export const PROVIDER_CHECK_TIMEOUT_MS = 8_000;
export const NETWORK_CHECK_TIMEOUT_MS = 5_000;
const KEYLESS_LOCAL_PROVIDERS = ["ollama", "lmstudio"];
const PROBE_TEXT = "tarvolen-diag-test";

interface ItemFields {
  status: DiagnosticStatus;
  metric?: DiagnosticText;
  errorMessage?: DiagnosticText;
  errorDetail?: string;
  suggestedAction?: DiagnosticAction;
}

function result(category: DiagnosticCategory, id: string, name: DiagnosticText, start: number, fields: ItemFields): DiagnosticResult {
  return {
    id,
    category,
    name,
    ...fields,
    checkedAt: Date.now(),
    durationMs: Math.max(0, Math.round(performance.now() - start)),
  };
}

const errorText = (error: unknown): string => (error instanceof Error ? error.message : String(error));
const ms = (n: number) => `${Math.round(n)}ms`;

// ---------------------------------------------------------------------------
// AI services

/** The gateway's credential is the signed-in account's token; every other provider's is its key. */
function credentialOf(provider: ProviderSettings): string {
  return isTarvolenProvider(provider.id) ? cloudAccessToken() : provider.apiKey;
}

function timeoutResult(): Promise<ConnectionTestResult> & { cancel(): void } {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const promise = new Promise<ConnectionTestResult>((resolve) => {
    timer = setTimeout(
      () =>
        resolve({
          success: false,
          latencyMs: PROVIDER_CHECK_TIMEOUT_MS,
          error: `timeout (${PROVIDER_CHECK_TIMEOUT_MS}ms)`,
        }),
      PROVIDER_CHECK_TIMEOUT_MS,
    );
  });
  return Object.assign(promise, { cancel: () => clearTimeout(timer) });
}

async function checkProvider(provider: ProviderSettings): Promise<DiagnosticResult> {
  const start = performance.now();
  const id = `ai-services:${provider.id}`;
  const key = credentialOf(provider);
  if (!KEYLESS_LOCAL_PROVIDERS.includes(provider.id) && key.trim() === "") {
    return result("ai-services", id, provider.name, start, { status: "skipped", metric: dtext("aiServicesNoKey") });
  }
  const timeout = timeoutResult();
  try {
    const outcome = await Promise.race([testProviderConnection({ ...provider, apiKey: key }), timeout]);
    if (outcome.success) return result("ai-services", id, provider.name, start, { status: "passed", metric: ms(outcome.latencyMs) });
    const raw = outcome.error ?? "";
    const { message, action } = explainModelError(raw, outcome.statusCode, outcome.errorCode);
    return result("ai-services", id, provider.name, start, {
      status: "failed",
      errorMessage: message,
      errorDetail: raw,
      ...(action && { suggestedAction: action }),
    });
  } catch (error) {
    return result("ai-services", id, provider.name, start, {
      status: "failed",
      errorMessage: dtext("checkInternalError"),
      errorDetail: errorText(error),
    });
  } finally {
    timeout.cancel();
  }
}

async function checkAiServices(): Promise<DiagnosticResult[]> {
  const enabled = useSettingsStore.getState().providers.filter((p) => p.enabled);
  if (enabled.length === 0) {
    return [
      result("ai-services", "ai-services:none", dtext("aiServicesNoProvider"), performance.now(), {
        status: "warning",
        errorMessage: dtext("aiServicesNoProviderHint"),
        suggestedAction: { type: "open-settings", target: "ai-services", label: dtext("actionOpenAIServices") },
      }),
    ];
  }
  return Promise.all(enabled.map((provider) => checkProvider(provider)));
}

// ---------------------------------------------------------------------------
// Data and permissions

/** A probe file that was written but could not be taken away again. */
interface LeftOver {
  file: string;
  error: string;
}

/** Writes a small file into the folder and takes it away again; says which file stayed, if one did. */
async function writeProbe(dir: string, stamp: number): Promise<LeftOver | null> {
  const file = joinPath(dir, `tarvolen-diag-${stamp}.tmp`);
  await fs.writeTextFile(file, PROBE_TEXT);
  try {
    await fs.remove(file);
    return null;
  } catch (error) {
    return { file, error: errorText(error) };
  }
}

async function probeItem(id: string, name: DiagnosticText, work: () => Promise<LeftOver | null>): Promise<DiagnosticResult> {
  const start = performance.now();
  try {
    const left = await work();
    const metric = ms(performance.now() - start);
    // The folder is writable, but the user is told of the file left in it.
    if (left) {
      const errorMessage = dtext("permProbeNotRemoved", { path: left.file });
      return result("permissions", id, name, start, { status: "warning", metric, errorMessage, errorDetail: left.error });
    }
    return result("permissions", id, name, start, { status: "passed", metric });
  } catch (error) {
    const raw = errorText(error);
    return result("permissions", id, name, start, { status: "failed", errorMessage: explainFileError(raw), errorDetail: raw });
  }
}

async function checkPermissions(): Promise<DiagnosticResult[]> {
  // One stamp names every probe file of the run.
  const stamp = Date.now();
  const items = [await probeItem("permissions:app-data", dtext("permAppData"), async () => writeProbe(await path.appDataDir(), stamp))];
  const workspace = useWorkspaceStore.getState().currentPath;
  if (!workspace) {
    items.push(result("permissions", "permissions:workspace", dtext("permWorkspace"), performance.now(), { status: "skipped", metric: dtext("permWorkspaceNoSelection") }));
    return items;
  }
  items.push(await probeItem("permissions:workspace", dtext("permWorkspace"), () => writeProbe(workspace, stamp)));
  const own = joinPath(workspace, ".tarvolen");
  items.push(
    await probeItem("permissions:workspace-tarvolen", dtext("permWorkspaceTarvolen"), async () => {
      if (!(await fs.exists(own))) await fs.mkdir(own, { recursive: true });
      return writeProbe(own, stamp);
    }),
  );
  return items;
}

// ---------------------------------------------------------------------------
// MCP servers

async function checkMcp(): Promise<DiagnosticResult[]> {
  const servers = Object.values(useMcpStore.getState().servers).filter((s) => s.config.enabled !== false);
  if (servers.length === 0) {
    return [result("mcp", "mcp:none", dtext("mcpNone"), performance.now(), { status: "skipped", metric: dtext("mcpNoneHint") })];
  }
  return servers.map((server) => {
    const start = performance.now();
    const id = `mcp:${server.config.name}`;
    const name = server.config.name;
    if (server.status === "connected") {
      const metric = dtext("mcpToolCount", { n: server.tools.length });
      return result("mcp", id, name, start, { status: "passed", metric });
    }
    if (server.status === "error") {
      return result("mcp", id, name, start, {
        status: "failed",
        errorMessage: server.error || dtext("mcpStateError"),
        ...(server.error && { errorDetail: server.error }),
        suggestedAction: { type: "open-toolbox", target: "mcp", label: dtext("actionOpenToolbox") },
      });
    }
    return result("mcp", id, name, start, { status: "warning", metric: dtext(server.status === "disconnected" ? "mcpStateDisconnected" : "mcpStateConnecting") });
  });
}

// ---------------------------------------------------------------------------
// Skills

async function checkSkills(): Promise<DiagnosticResult[]> {
  const start = performance.now();
  try {
    const skills = await skillLoader.discoverSkills(useWorkspaceStore.getState().currentPath);
    if (skills.length === 0) return [result("skills", "skills:loader", dtext("skillsLoader"), start, { status: "warning", errorMessage: dtext("skillsZero") })];
    const builtin = skills.filter((s) => s.source === "builtin").length;
    const metric = dtext("skillsCount", { total: skills.length, builtin, user: skills.length - builtin });
    return [result("skills", "skills:loader", dtext("skillsLoader"), start, { status: "passed", metric })];
  } catch (error) {
    return [
      result("skills", "skills:loader", dtext("skillsLoader"), start, {
        status: "failed",
        errorMessage: dtext("skillsLoadFailed"),
        errorDetail: errorText(error),
      }),
    ];
  }
}

// ---------------------------------------------------------------------------
// Network

const LOCAL_URL = /localhost|127\.0\.0\.1/;

/** The address probed for a base URL: the URL itself, or "/v1/models" on a bare host. */
export function reachabilityUrl(baseUrl: string): string {
  const url = new URL(baseUrl);
  if (url.pathname === "" || url.pathname === "/") url.pathname = "/v1/models";
  return url.href;
}

async function headRequest(url: string): Promise<number> {
  const controller = new AbortController();
  let timedOut = false;
  const timer = setTimeout(() => {
    timedOut = true;
    controller.abort();
  }, NETWORK_CHECK_TIMEOUT_MS);
  try {
    const response = await platformFetch(url, { method: "HEAD", signal: controller.signal });
    return response.status;
  } catch (error) {
    // A cancelled request reads as a time-out when our own timer cancelled it.
    if (timedOut) throw Object.assign(new Error(`signal timed out after ${NETWORK_CHECK_TIMEOUT_MS}ms`), { name: "TimeoutError" });
    throw error;
  } finally {
    clearTimeout(timer);
  }
}

async function checkNetwork(): Promise<DiagnosticResult[]> {
  const start = performance.now();
  const remote = useSettingsStore.getState().providers.filter((p) => p.enabled && !LOCAL_URL.test(p.baseUrl));
  if (remote.length === 0) {
    return [result("network", "network:reachability", dtext("networkReachability"), start, { status: "skipped", metric: dtext("networkNoExternalService") })];
  }
  const failed = (url: string, text: string) => {
    const { message, action } = explainNetworkError(text);
    return [
      result("network", "network:reachability", dtext("networkReachability"), start, {
        status: "failed",
        errorMessage: message,
        errorDetail: `${url} → ${text}`,
        ...(action && { suggestedAction: action }),
      }),
    ];
  };
  let url = remote[0].baseUrl;
  try {
    url = reachabilityUrl(url);
    const status = await headRequest(url);
    if (status >= 500) return failed(url, `HTTP ${status}`);
    return [result("network", "network:reachability", dtext("networkReachability"), start, { status: "passed", metric: ms(performance.now() - start) })];
  } catch (error) {
    return failed(url, describeFailure(error));
  }
}

// ---------------------------------------------------------------------------
// App

async function checkApp(): Promise<DiagnosticResult[]> {
  const start = performance.now();
  const update = useSettingsStore.getState().updateInfo;
  if (!update) {
    return [result("app", "app:version", dtext("appVersion"), start, { status: "passed", metric: dtext("appVersionLatest", { version: APP_VERSION }) })];
  }
  return [
    result("app", "app:version", dtext("appVersion"), start, {
      status: "warning",
      metric: `v${APP_VERSION}`,
      errorMessage: dtext("appUpdateAvailable", { version: update.version }),
      suggestedAction: { type: "open-settings", target: "about", label: dtext("actionOpenAbout") },
    }),
  ];
}

// ---------------------------------------------------------------------------

const RUNNERS: Record<DiagnosticCategory, () => Promise<DiagnosticResult[]>> = {
  "ai-services": checkAiServices,
  permissions: checkPermissions,
  mcp: checkMcp,
  skills: checkSkills,
  network: checkNetwork,
  app: checkApp,
};

/** Runs one category's checks; a runner that breaks answers one failed "runner-error" item. */
export async function runCategoryChecks(category: DiagnosticCategory): Promise<DiagnosticResult[]> {
  const start = performance.now();
  try {
    return await RUNNERS[category]();
  } catch (error) {
    return [
      result(category, `${category}:runner-error`, dtext("checkInternalError"), start, {
        status: "failed",
        errorMessage: errorText(error),
        errorDetail: error instanceof Error ? (error.stack ?? "") : "",
      }),
    ];
  }
}
