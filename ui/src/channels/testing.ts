// Test helpers of the channels: the fake platform whose HTTP commands reach
// the recording IM server over real loopback sockets, every platform's API
// base pointed at that server, and the secret store in memory.

import type { FakePlatform } from "../platform/fake";
import { installDisk } from "../conversations/testing";
import { bridgeHttp } from "../agent/loop/testing";
import { startRecordingServer, type RecordedRequest, type RecordingServer } from "../../../e2e/fake-im/server.mjs";
import { setAdapterSleep } from "./adapters/base";
import { setServiceBases } from "./serviceBases";
import { setSessionWebhookOrigins } from "./inbound/sessionWebhook";
import { useIMChannelStore } from "./store";
import { imTokenCache } from "./tokenCache";
import { clearIMPlugins } from "./plugins/registry";

export type { RecordedRequest, RecordingServer };

export interface ChannelHarness {
  fake: FakePlatform;
  server: RecordingServer;
  secrets: Map<string, string>;
  /** The waits the adapters asked for, in order (they return at once). */
  waits: number[];
  /** The requests to one path. */
  to(path: string): RecordedRequest[];
  dispose(): Promise<void>;
}

export async function startChannelHarness(options: { names?: Record<string, string> } = {}): Promise<ChannelHarness> {
  const server = await startRecordingServer(options);
  const disk = installDisk();
  const fake = disk.fake;
  bridgeHttp(fake);
  const secrets = new Map<string, string>();
  fake
    .handle("secret_get", (args) => secrets.get(String(args.key)) ?? null)
    .handle("secret_set", (args) => {
      secrets.set(String(args.key), String(args.value));
      return null;
    })
    .handle("secret_delete", (args) => {
      secrets.delete(String(args.key));
      return null;
    });
  setServiceBases({ feishu: server.url, wecom: server.url, slack: server.url });
  // DingTalk's reply addresses point at the recording server.
  setSessionWebhookOrigins([server.url]);
  const waits: number[] = [];
  setAdapterSleep(async (ms) => void waits.push(ms));
  imTokenCache.clear();
  useIMChannelStore.setState({ channels: {}, sessions: {}, archivedSessions: {} });
  return {
    fake,
    server,
    secrets,
    waits,
    to: (path) => server.requests.filter((r) => r.path === path),
    async dispose() {
      setAdapterSleep(null);
      setServiceBases(null);
      setSessionWebhookOrigins(null);
      clearIMPlugins();
      disk.uninstall();
      await server.close();
    },
  };
}
