// Test support for the agent loop: the fake platform with its files in
// memory and its HTTP commands carried over real loopback sockets, so the
// providers stream from the fake model server exactly as the application
// does; a provider in the settings that points at that server; and a fresh
// conversation.

import * as http from "node:http";
import { installDisk, type Disk } from "../../conversations/testing";
import type { FakePlatform } from "../../platform/fake";
import { initLocaleSetting, useSettingsStore, type ProviderSettings } from "../../settings";
import { useChatStore } from "../../conversations/chatStore";
import { startFakeModelServer, type FakeModelServer, type FakeReply } from "../../llm/testing/fakeModel";

export { settle } from "../../conversations/testing";

interface BodyState {
  chunks: Buffer[];
  ended: boolean;
  error: string | null;
  wake: (() => void) | null;
  destroy: () => void;
}

/** Answers the platform's HTTP commands with real requests (loopback only in tests). */
export function bridgeHttp(fake: FakePlatform): void {
  let nextRid = 1;
  const pending = new Map<number, { method: string; url: string; headers: [string, string][]; data: number[] | null; cancel?: () => void; cancelled?: boolean }>();
  const bodies = new Map<number, BodyState>();

  fake.handle("plugin:http|fetch", ({ clientConfig }) => {
    const config = clientConfig as { method?: string; url: string; headers?: [string, string][]; data?: number[] | null };
    const rid = nextRid++;
    pending.set(rid, { method: config.method ?? "GET", url: config.url, headers: config.headers ?? [], data: config.data ?? null });
    return rid;
  });

  fake.handle("plugin:http|fetch_send", ({ rid }) => {
    const request = pending.get(Number(rid));
    if (!request) throw `no request with id ${String(rid)}`;
    return new Promise((resolve, reject) => {
      const req = http.request(request.url, { method: request.method, headers: Object.fromEntries(request.headers) }, (res) => {
        pending.delete(Number(rid));
        const bodyRid = nextRid++;
        const body: BodyState = { chunks: [], ended: false, error: null, wake: null, destroy: () => res.destroy() };
        const wake = () => {
          const waiting = body.wake;
          body.wake = null;
          waiting?.();
        };
        res.on("data", (chunk: Buffer) => {
          body.chunks.push(chunk);
          wake();
        });
        res.on("end", () => {
          body.ended = true;
          wake();
        });
        res.on("error", (error) => {
          body.error ??= `error reading response body: ${error.message}`;
          wake();
        });
        bodies.set(bodyRid, body);
        const headers = Object.entries(res.headers).map(([name, value]): [string, string] => [name, Array.isArray(value) ? value.join(", ") : String(value)]);
        resolve({ status: res.statusCode ?? 0, statusText: res.statusMessage ?? "", url: request.url, headers, rid: bodyRid });
      });
      request.cancel = () => {
        request.cancelled = true;
        req.destroy();
        reject("Request cancelled");
      };
      req.on("error", (error) => {
        if (!request.cancelled) reject(`error sending request for url (${request.url}): ${error.message}`);
      });
      if (request.data) req.write(Buffer.from(request.data));
      req.end();
    });
  });

  // As the native command answers: the piece's bytes when asked (none at the end), else byte values and an end flag.
  fake.handle("plugin:http|fetch_read_body", async ({ rid, bytes }) => {
    const body = bodies.get(Number(rid));
    if (!body) throw `no response body with id ${String(rid)}`;
    for (;;) {
      if (body.error) throw body.error;
      const chunk = body.chunks.shift();
      if (chunk) return bytes === true ? new Uint8Array(chunk) : [...chunk, 0];
      if (body.ended) {
        bodies.delete(Number(rid));
        return bytes === true ? new Uint8Array(0) : [1];
      }
      await new Promise<void>((resolve) => (body.wake = resolve));
    }
  });

  const cancel = ({ rid }: Record<string, unknown>) => {
    const id = Number(rid);
    pending.get(id)?.cancel?.();
    pending.delete(id);
    const body = bodies.get(id);
    if (body) {
      body.error = "Request cancelled";
      body.destroy();
      body.wake?.();
    }
    return null;
  };
  fake.handle("plugin:http|fetch_cancel", cancel);
  fake.handle("plugin:http|fetch_cancel_body", cancel);
}

export const FAKE_PROVIDER_ID = "fake-anthropic";
export const FAKE_MODEL = "claude-test";

/** Makes a provider of the given protocol at `baseUrl` the active one. */
export function useFakeProvider(baseUrl: string, apiKey = "sk-test", apiFormat: ProviderSettings["apiFormat"] = "anthropic"): void {
  const provider: ProviderSettings = {
    id: FAKE_PROVIDER_ID,
    source: "custom",
    name: "Fake",
    enabled: true,
    apiFormat,
    baseUrl,
    apiKey,
    models: [{ id: FAKE_MODEL, label: "Claude Test", capabilities: [] }],
    status: "",
    sortOrder: 0,
    userAdded: true,
  };
  useSettingsStore.setState({ providers: [provider], activeModel: { providerId: FAKE_PROVIDER_ID, modelId: FAKE_MODEL } });
}

/** What the tests read of a request to the Anthropic protocol. */
export interface RequestBody {
  messages: Array<{ role: string; content: unknown }>;
  max_tokens: number;
  system?: string | Array<{ text: string }>;
  tools?: Array<{ name: string }>;
}

export interface LoopHarness {
  disk: Disk;
  server: FakeModelServer;
  /** Replaces the script and forgets earlier requests. */
  script(...replies: FakeReply[]): void;
  /** The bodies of the requests the model server received, parsed. */
  bodies(): RequestBody[];
  newConversation(): string;
  dispose(): Promise<void>;
}

export async function startLoopHarness(): Promise<LoopHarness> {
  initLocaleSetting("en-US");
  const disk = installDisk();
  bridgeHttp(disk.fake);
  disk.fake.handle("plugin:fs|watch", 1).handle("plugin:event|listen", 1);
  const server = await startFakeModelServer();
  useFakeProvider(server.url);
  useSettingsStore.setState({ maxOutputTokens: 4096, contextWindowSize: 200000, agentMaxTurns: undefined });
  return {
    disk,
    server,
    script: (...replies) => server.setScript({ replies }),
    bodies: () => server.requests.filter((request) => request.path.endsWith("/messages")).map((request) => request.body as never),
    newConversation: () => useChatStore.getState().createConversation(null, { skipActivate: true }),
    async dispose() {
      await server.close();
      disk.uninstall();
    },
  };
}
