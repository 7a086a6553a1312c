// The in-memory stand-in for the platform's HTTP client ("plugin:http|fetch",
// "fetch_send", "fetch_read_body", "fetch_cancel", "fetch_cancel_body"),
// installed into the fake platform of "./fake" as default command handlers.
// Tests reach it through `fake.http`: route addresses to replies, read the
// requests that were sent and what was cancelled.
//
//   fake.http.route("https://api.example.com/v1/models", { body: '{"data":[]}' });
//   fake.http.route(/\/stream$/, { headers: { "content-type": "text/event-stream" }, body: ["a", "b"] });
//   fake.http.route((url) => url.includes("slow"), { body: ["first", new Promise(() => {})] }); // never ends

import type { InvokeArgs } from "./bridge";

type Handler = (args: InvokeArgs) => unknown;

type Piece = string | Uint8Array;

export interface FakeHttpReply {
  status?: number;
  statusText?: string;
  headers?: Record<string, string> | [string, string][];
  /** The body whole, or in pieces handed out one per read; a piece may be a promise. */
  body?: Piece | (Piece | Promise<Piece>)[];
  /** The final address when it differs from the requested one (after redirects). */
  url?: string;
}

export interface FakeHttpRequest {
  rid: number;
  method: string;
  url: string;
  headers: [string, string][];
  body: Uint8Array | null;
}

export type FakeHttpMatch = string | RegExp | ((url: string) => boolean);

/** A reply, or a function of the request giving one; it may throw a string to fail the send with it. */
export type FakeHttpResponder = FakeHttpReply | ((request: FakeHttpRequest) => FakeHttpReply | Promise<FakeHttpReply>);

export interface FakeHttp {
  /** Answers the requests whose address matches; a later route wins over an earlier one. */
  route(match: FakeHttpMatch, reply: FakeHttpResponder): FakeHttp;
  /** Every request created, in order. */
  readonly requests: readonly FakeHttpRequest[];
  /** The ids given to "fetch_cancel" and "fetch_cancel_body", in order. */
  readonly cancelled: readonly number[];
}

const encoder = new TextEncoder();
const toBytes = (p: Piece) => (typeof p === "string" ? encoder.encode(p) : p);

const REASONS: Record<number, string> = { 200: "OK", 201: "Created", 204: "No Content", 400: "Bad Request", 401: "Unauthorized", 404: "Not Found", 429: "Too Many Requests", 500: "Internal Server Error" };

export function createFakeHttp(register: (cmd: string, handler: Handler) => void): FakeHttp {
  const routes: { match: FakeHttpMatch; reply: FakeHttpResponder }[] = [];
  const requests: FakeHttpRequest[] = [];
  const cancelled: number[] = [];
  const pending = new Map<number, FakeHttpRequest>();
  const bodies = new Map<number, { pieces: (Piece | Promise<Piece>)[]; cancel: () => void; cancelledBody: Promise<never> }>();
  let nextRid = 1;

  const matches = (m: FakeHttpMatch, url: string) =>
    typeof m === "string" ? m === url : m instanceof RegExp ? m.test(url) : m(url);

  register("plugin:http|fetch", ({ clientConfig }) => {
    const config = (clientConfig ?? {}) as Record<string, unknown>;
    const url = String(config.url);
    if (!/^https?:\/\//i.test(url)) throw `url not allowed on the configured scope: ${url}`;
    // The bytes themselves (a bulk call's body) or byte values.
    const data = config.data instanceof Uint8Array ? config.data : (config.data as number[] | null | undefined);
    const request: FakeHttpRequest = {
      rid: nextRid++,
      method: String(config.method ?? "GET"),
      url,
      headers: ((config.headers ?? []) as [string, string][]).map(([n, v]) => [String(n), String(v)]),
      body: data ? Uint8Array.from(data) : null,
    };
    requests.push(request);
    pending.set(request.rid, request);
    return request.rid;
  });

  register("plugin:http|fetch_send", async ({ rid }) => {
    const request = pending.get(Number(rid));
    if (!request) throw `no request with id ${String(rid)}`;
    pending.delete(request.rid);
    const route = [...routes].reverse().find((r) => matches(r.match, request.url));
    if (!route) throw `error sending request for url (${request.url}): no route in the fake`;
    const reply = typeof route.reply === "function" ? await route.reply(request) : route.reply;
    if (cancelled.includes(request.rid)) throw "Request cancelled";
    const status = reply.status ?? 200;
    const headers = Array.isArray(reply.headers)
      ? reply.headers
      : Object.entries(reply.headers ?? {}).map(([n, v]): [string, string] => [n.toLowerCase(), v]);
    const raw = reply.body ?? [];
    const pieces = Array.isArray(raw) ? [...raw] : [raw];
    let cancel = () => {};
    const cancelledBody = new Promise<never>((_, reject) => {
      cancel = () => reject("Request cancelled");
    });
    cancelledBody.catch(() => {});
    const bodyRid = nextRid++;
    bodies.set(bodyRid, { pieces, cancel, cancelledBody });
    return { status, statusText: reply.statusText ?? REASONS[status] ?? "", url: reply.url ?? request.url, headers, rid: bodyRid };
  });

  // Like the native side: byte values and a flag byte, or with `bytes` the piece's bytes,
  // none at the end.
  register("plugin:http|fetch_read_body", async ({ rid, bytes }) => {
    const body = bodies.get(Number(rid));
    if (!body) throw `no response body with id ${String(rid)}`;
    while (body.pieces.length > 0) {
      const piece = toBytes(await Promise.race([body.pieces.shift()!, body.cancelledBody]));
      if (piece.length > 0) return bytes === true ? piece : [...piece, 0];
    }
    bodies.delete(Number(rid));
    return bytes === true ? new Uint8Array(0) : [1];
  });

  const cancel = ({ rid }: InvokeArgs) => {
    const id = Number(rid);
    cancelled.push(id);
    pending.delete(id);
    const body = bodies.get(id);
    if (body) {
      bodies.delete(id);
      body.cancel();
    }
    return null;
  };
  register("plugin:http|fetch_cancel", cancel);
  register("plugin:http|fetch_cancel_body", cancel);

  const http: FakeHttp = {
    route(match, reply) {
      routes.push({ match, reply });
      return http;
    },
    requests,
    cancelled,
  };
  return http;
}
