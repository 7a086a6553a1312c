// Registers this machine's address with a plug-in platform that pushes its
// messages here. After a successful registration it posts again only when
// the address or the port changes; failures slow it down to one attempt
// every five minutes but never unregister the plug-in.

import { errorText, invoke } from "../../platform";
import { backendFetch } from "../../base/backendFetch";
import { createLogger } from "../../base/logger";
import { jsonOf, textOf } from "../adapters/base";
import { basicAuthorization, type IMPluginConfig, type IMPluginManifest } from "./generic";
import { fillTemplate, maskSecrets } from "./template";

const log = createLogger("Heartbeat");
const MAX_DELAY_MS = 300_000;

interface HeartbeatState {
  timer: ReturnType<typeof setTimeout> | null;
  lastPath: string | null;
  failures: number;
  stopped: boolean;
}

const beats = new Map<string, HeartbeatState>();

export function heartbeatDelay(interval: number, failures: number): number {
  return failures === 0 ? interval : Math.min(interval * 2 ** failures, MAX_DELAY_MS);
}

async function quietInvoke<T>(command: string): Promise<T | null> {
  try {
    return (await invoke<T>(command)) ?? null;
  } catch {
    return null;
  }
}

const asText = (value: unknown) => (value === undefined || value === null ? "" : String(value));

async function sendHeartbeat(manifest: IMPluginManifest, config: IMPluginConfig, state: HeartbeatState): Promise<void> {
  const platform = manifest.platform;
  const heartbeat = manifest.heartbeat!;
  const interval = heartbeat.intervalMs ?? 10_000;
  const quiet = state.failures >= 3;
  const warn = (message: string, data?: unknown) => (quiet ? log.debug(message, data) : log.warn(message, data));
  const fail = (message: string) => {
    state.failures += 1;
    warn(message);
  };
  const backingOff = () => {
    if (state.failures !== 3) return false;
    warn(`${platform}: 3 consecutive failures, backing off (next in ${heartbeatDelay(interval, state.failures) / 1000}s)`);
    return true;
  };

  const localIp = await quietInvoke<string>("get_local_ip");
  if (!localIp) return fail(`${platform}: cannot determine local IP`);
  const port = await quietInvoke<number>("get_trigger_server_port");
  if (port === null) return fail(`${platform}: trigger server port not available`);
  const botId = asText(config.botId);
  if (!botId) return fail(`${platform}: botId not configured`);

  const clientId = asText(config.clientId);
  const clientSecret = asText(config.clientSecret);
  const vars = { botId, localIp, port: String(port), appId: clientId, appSecret: clientSecret, token: "" };
  const body = fillTemplate(heartbeat.bodyTemplate ?? {}, vars) as Record<string, unknown>;
  const path = typeof body?.notification_url === "string" ? body.notification_url : `${localIp}:${port}`;
  if (path === state.lastPath) return;

  const headers: Record<string, string> = { "Content-Type": "application/json" };
  if (heartbeat.authType === "basic" && clientId && clientSecret) headers.Authorization = basicAuthorization(clientId, clientSecret);
  const json = JSON.stringify(body);
  if (!quiet) log.info(`${platform}: POST ${heartbeat.url} body=${maskSecrets(json, [clientSecret])}`);
  try {
    const response = await backendFetch(heartbeat.url, { method: "POST", headers, body: json });
    if (!response.ok) {
      state.failures += 1;
      warn(`${platform}: HTTP ${response.status}: ${await textOf(response)}`);
      backingOff();
      return;
    }
    const answer = await jsonOf(response);
    if (answer.code === 0) {
      state.lastPath = path;
      state.failures = 0;
      log.info(`${platform}: registered → ${path}`);
      return;
    }
    state.failures += 1;
    warn(`${platform}: API response:`, JSON.stringify(answer));
  } catch (error) {
    state.failures += 1;
    if (!backingOff()) warn(`${platform}: request failed:`, errorText(error));
  }
}

export function startHeartbeat(manifest: IMPluginManifest, config: IMPluginConfig): void {
  const platform = manifest.platform;
  if (!manifest.heartbeat || beats.has(platform)) return;
  const state: HeartbeatState = { timer: null, lastPath: null, failures: 0, stopped: false };
  beats.set(platform, state);
  const interval = manifest.heartbeat.intervalMs ?? 10_000;
  const beat = async () => {
    const before = state.failures;
    await sendHeartbeat(manifest, config, state);
    if (state.failures === 0 && before > 0) log.info(`${platform}: recovered after ${before} failures`);
    if (!state.stopped) state.timer = setTimeout(() => void beat(), heartbeatDelay(interval, state.failures));
  };
  void beat();
  log.info(`${platform}: started (interval=${interval}ms)`);
}

export function stopHeartbeat(platform: string): void {
  const state = beats.get(platform);
  if (!state) return;
  state.stopped = true;
  if (state.timer) clearTimeout(state.timer);
  beats.delete(platform);
  log.info(`${platform}: stopped`);
}

export function stopAllHeartbeats(): void {
  for (const platform of [...beats.keys()]) stopHeartbeat(platform);
}
