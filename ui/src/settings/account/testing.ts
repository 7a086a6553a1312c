// Test helpers: the account service played by the fake platform's HTTP
// client, and the account store put back to its start.

import type { FakePlatform } from "../../platform/fake";
import type { FakeHttpRequest } from "../../platform/fakeHttp";
import { CLOUD_API_BASE } from "../cloudConfig";
import { initialAuthData, useAuthStore } from "./authStore";

export interface CloudReply {
  status?: number;
  /** A text is sent as it is; anything else as JSON. */
  body?: unknown;
}

export interface CloudCall {
  method: string;
  /** The path after the API base, with its query. */
  path: string;
  authorization: string | undefined;
  contentType: string | undefined;
  body: unknown;
}

export interface FakeCloud {
  /** Answers `METHOD path` (a later answer replaces an earlier one); a function may answer each call differently. */
  on(route: string, reply: CloudReply | ((call: CloudCall) => CloudReply | Promise<CloudReply>)): FakeCloud;
  /** The requests that reached the service, in order. */
  calls(): CloudCall[];
  /** The requests to one route. */
  callsTo(route: string): CloudCall[];
}

function toCall(request: FakeHttpRequest): CloudCall {
  const header = (name: string) => request.headers.find(([n]) => n.toLowerCase() === name)?.[1];
  const text = request.body ? new TextDecoder().decode(request.body) : "";
  return {
    method: request.method,
    path: request.url.slice(CLOUD_API_BASE.length),
    authorization: header("authorization"),
    contentType: header("content-type"),
    body: text ? JSON.parse(text) : undefined,
  };
}

/** Plays the account service; a route without an answer is a 404 with an empty body. */
export function fakeCloud(fake: FakePlatform): FakeCloud {
  const routes = new Map<string, CloudReply | ((call: CloudCall) => CloudReply | Promise<CloudReply>)>();
  const key = (call: CloudCall) => `${call.method} ${call.path}`;
  fake.http.route(
    (url) => url.startsWith(CLOUD_API_BASE),
    async (request) => {
      const call = toCall(request);
      const route = routes.get(key(call));
      const reply = typeof route === "function" ? await route(call) : (route ?? { status: 404, body: "" });
      const body = typeof reply.body === "string" ? reply.body : JSON.stringify(reply.body ?? null);
      return { status: reply.status ?? 200, body };
    },
  );
  const cloud: FakeCloud = {
    on(route, reply) {
      routes.set(route, reply);
      return cloud;
    },
    calls: () => fake.http.requests.filter((r) => r.url.startsWith(CLOUD_API_BASE)).map(toCall),
    callsTo: (route) => cloud.calls().filter((call) => key(call) === route),
  };
  return cloud;
}

export function resetAuthStore(): void {
  useAuthStore.setState(initialAuthData());
}
