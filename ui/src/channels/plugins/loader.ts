// Loads the instant-messaging plug-ins from ~/.tarvolen/plugins: one folder
// each, with its manifest.json and the user's config.json. A broken folder
// never keeps the others from loading.

import { errorText, fs, path } from "../../platform";
import { joinPath } from "../../base/pathUtils";
import { createLogger } from "../../base/logger";
import { fetchPluginToken, GenericPluginAdapter, parsePluginInbound, type IMPluginConfig, type IMPluginManifest } from "./generic";
import { startHeartbeat } from "./heartbeat";
import { registerIMPlugin, type IMPluginRegistration } from "./registry";

const log = createLogger("PluginLoader");
const YEAR_MS = 365 * 24 * 3_600_000;

async function readJson(file: string): Promise<unknown> {
  return JSON.parse(await fs.readTextFile(file));
}

export async function loadIMPlugin(folder: string): Promise<void> {
  const manifest = (await readJson(joinPath(folder, "manifest.json"))) as IMPluginManifest;
  if (!manifest || typeof manifest !== "object" || !manifest.platform || !manifest.displayName) {
    throw new Error("Invalid manifest: missing platform or displayName");
  }
  let config: IMPluginConfig = {};
  try {
    const read = await readJson(joinPath(folder, "config.json"));
    if (read && typeof read === "object" && !Array.isArray(read)) config = read as IMPluginConfig;
  } catch {
    // no bot identity or credentials: the plug-in still parses and sends
  }
  const adapter = new GenericPluginAdapter(manifest);
  adapter.setUserConfig(config);
  const registration: IMPluginRegistration = {
    manifest: {
      platform: manifest.platform,
      displayName: manifest.displayName,
      shortLabel: manifest.shortLabel ?? manifest.platform.slice(0, 2).toUpperCase(),
      capabilities: manifest.capabilities ?? {},
    },
    adapter,
    parseInbound: (payload) => parsePluginInbound(manifest, payload),
  };
  if (manifest.auth?.type === "oauth2_client_credentials" && manifest.auth.tokenUrl) {
    registration.fetchToken = (appId, appSecret) => fetchPluginToken(manifest, appId, appSecret);
  } else if (manifest.auth?.type === "basic") {
    // Basic platforms authenticate every request with the client credentials; a token,
    // where the platform's templates want one, comes from the user's config.
    registration.fetchToken = async () => ({ token: typeof config.token === "string" ? config.token : "", expiresAt: Date.now() + YEAR_MS });
  }
  registerIMPlugin(registration);
  if (manifest.heartbeat && config.botId !== undefined && config.botId !== null && String(config.botId) !== "") startHeartbeat(manifest, config);
  log.info(`Loaded plugin: ${manifest.displayName} (${manifest.platform})`);
}

export async function loadIMPlugins(): Promise<void> {
  try {
    const folder = joinPath(await path.homeDir(), ".tarvolen", "plugins");
    let entries;
    try {
      entries = await fs.readDir(folder);
    } catch {
      return; // no plug-ins folder
    }
    for (const entry of entries) {
      if (!entry.isDirectory) continue;
      try {
        await loadIMPlugin(joinPath(folder, entry.name));
      } catch (error) {
        log.error(`Failed to load plugin "${entry.name}":`, errorText(error));
      }
    }
  } catch (error) {
    log.error("Plugin discovery failed:", errorText(error));
  }
}
