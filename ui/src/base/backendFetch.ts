// The interface's fetch for model providers, search services and the maker's
// service. Requests leave through the platform's HTTP plugin rather than the
// web view's own fetch (which the page's origin and policy would hold back).
// Servers on the user's own machine are reached over the plugin's
// lower-level commands, so that a local server that accepts a connection and
// then never answers cannot hang a run: the response headers are timed.

import { invoke } from "../platform";
import { pageApi } from "../platform/bridge";
import { platformFetch } from "../platform/http";

export const LOCAL_FETCH_HEADER_TIMEOUT_MS = 120_000;
export const LOCAL_FETCH_IMAGE_HEADER_TIMEOUT_MS = 900_000;

export type FetchLike = (resource: string | URL | Request, init?: RequestInit) => Promise<Response>;

const LOOPBACK = /^https?:\/\/(localhost|127\.0\.0\.1)(:\d+)?[/]/i;
const IMAGE_GENERATION_PATH = /\/(?:v1\/)?images\/generations\/?$/i;
const DROPPED_HEADERS = new Set(["origin", "referer", "host"]);
const NULL_BODY_STATUSES = new Set([101, 103, 204, 205, 304]);
const CANCELLED = "Request cancelled";

export function isLoopbackUrl(url: string): boolean {
  return LOOPBACK.test(url);
}

/** Image generation may take many minutes before its first byte; everything else gets two. */
export function getLocalFetchHeaderTimeoutMs(url: string): number {
  try {
    const path = new URL(url).pathname.replace(/\/+$/, "");
    return path.endsWith("/images/generations") ? LOCAL_FETCH_IMAGE_HEADER_TIMEOUT_MS : LOCAL_FETCH_HEADER_TIMEOUT_MS;
  } catch {
    return IMAGE_GENERATION_PATH.test(url.split("?")[0] ?? "")
      ? LOCAL_FETCH_IMAGE_HEADER_TIMEOUT_MS
      : LOCAL_FETCH_HEADER_TIMEOUT_MS;
  }
}

function resourceUrl(resource: string | URL | Request): string {
  if (typeof resource === "string") return resource;
  if (resource instanceof URL) return resource.href;
  return resource.url;
}

function headerPairs(headers: HeadersInit | undefined): [string, string][] {
  if (!headers) return [];
  if (headers instanceof Headers) return [...headers.entries()];
  if (Array.isArray(headers)) return headers.map(([name, value]) => [String(name), String(value)]);
  return Object.entries(headers).map(([name, value]) => [name, String(value)]);
}

async function bodyBytes(body: BodyInit): Promise<Uint8Array> {
  if (typeof body === "string") return new TextEncoder().encode(body);
  if (body instanceof Uint8Array) return body;
  if (body instanceof ArrayBuffer) return new Uint8Array(body);
  if (ArrayBuffer.isView(body)) return new Uint8Array(body.buffer, body.byteOffset, body.byteLength);
  if (body instanceof Blob) return new Uint8Array(await body.arrayBuffer());
  return new TextEncoder().encode(String(body));
}

const failure = (reason: unknown) => (reason instanceof Error ? reason : new Error(String(reason)));

interface SendAnswer {
  status: number;
  statusText: string;
  url: string;
  headers: [string, string][] | Record<string, string>;
  rid: number;
}

function buildResponse(answer: SendAnswer, body: ReadableStream<Uint8Array> | null): Response {
  const headers = new Headers();
  for (const [name, value] of Array.isArray(answer.headers) ? answer.headers : Object.entries(answer.headers ?? {})) {
    try {
      headers.append(name, value);
    } catch {
      // A value the page's Headers refuses (outside Latin-1) is left out rather than failing the answer.
    }
  }
  const init = { status: answer.status, statusText: answer.statusText ?? "", headers };
  let response: Response;
  try {
    response = new Response(body, init);
  } catch {
    // The Response constructor refuses informational statuses; keep the
    // server's status on an otherwise empty response.
    response = new Response(null, { ...init, status: 200 });
    Object.defineProperty(response, "status", { value: answer.status });
    Object.defineProperty(response, "ok", { value: false });
  }
  Object.defineProperty(response, "url", { value: answer.url ?? "" });
  return response;
}

/** Reads the body piece by piece; each answer's last byte says whether the body has ended. */
function bodyStream(rid: number, signal: AbortSignal | undefined): ReadableStream<Uint8Array> {
  let finished = false;
  const cancelBody = () => {
    if (finished) return;
    finished = true;
    invoke("plugin:http|fetch_cancel_body", { rid }).catch(() => undefined);
  };
  let onAbort: (() => void) | undefined;
  return new ReadableStream<Uint8Array>({
    start(controller) {
      onAbort = () => {
        cancelBody();
        controller.error(new Error(CANCELLED));
      };
      signal?.addEventListener("abort", onAbort, { once: true });
    },
    async pull(controller) {
      let chunk: ArrayLike<number>;
      try {
        chunk = (await invoke("plugin:http|fetch_read_body", { rid })) as ArrayLike<number>;
      } catch (reason) {
        if (finished) return;
        signal?.removeEventListener("abort", onAbort!);
        cancelBody();
        controller.error(failure(reason));
        return;
      }
      if (finished) return;
      const bytes = Uint8Array.from(chunk);
      if (bytes.length === 0 || bytes[bytes.length - 1] === 1) {
        finished = true;
        signal?.removeEventListener("abort", onAbort!);
        controller.close();
        return;
      }
      controller.enqueue(bytes.subarray(0, bytes.length - 1));
    },
    cancel() {
      signal?.removeEventListener("abort", onAbort!);
      cancelBody();
    },
  });
}

/**
 * A caller that follows redirects itself (the MCP library keeps them within
 * the server's origin, so its headers go nowhere else) gets the redirect
 * answer as it came; otherwise the native side follows them.
 */
function redirectLimit(init: RequestInit): number | null {
  return init.redirect === "manual" || init.redirect === "error" ? 0 : null;
}

/** A streaming fetch over the plugin's commands, with a time-out for the response headers. */
export async function localFetch(resource: string | URL | Request, init: RequestInit = {}): Promise<Response> {
  const signal = init.signal ?? undefined;
  if (signal?.aborted) throw new Error(CANCELLED);
  const url = resourceUrl(resource);
  const headers = headerPairs(init.headers)
    .map(([name, value]): [string, string] => [name.toLowerCase(), value])
    .filter(([name]) => !DROPPED_HEADERS.has(name));
  const data = init.body != null ? Array.from(await bodyBytes(init.body)) : null;

  const rid = (await invoke("plugin:http|fetch", {
    clientConfig: {
      method: init.method ?? "GET",
      url,
      headers,
      data,
      maxRedirections: redirectLimit(init),
      connectTimeout: null,
    },
  }).catch((reason: unknown) => {
    throw failure(reason);
  })) as number;
  const cancelRequest = () => invoke("plugin:http|fetch_cancel", { rid }).catch(() => undefined);
  if (signal?.aborted) {
    void cancelRequest();
    throw new Error(CANCELLED);
  }

  const timeoutMs = getLocalFetchHeaderTimeoutMs(url);
  let timer: ReturnType<typeof setTimeout> | undefined;
  let onAbort: (() => void) | undefined;
  const answer = await new Promise<SendAnswer>((resolve, reject) => {
    timer = setTimeout(() => {
      void cancelRequest();
      reject(new Error(`Request timed out after ${Math.round(timeoutMs / 1000)}s waiting for response headers`));
    }, timeoutMs);
    onAbort = () => {
      void cancelRequest();
      reject(new Error(CANCELLED));
    };
    signal?.addEventListener("abort", onAbort, { once: true });
    (invoke("plugin:http|fetch_send", { rid }) as Promise<SendAnswer>).then(resolve, (reason) => reject(failure(reason)));
  }).finally(() => {
    clearTimeout(timer);
    if (onAbort) signal?.removeEventListener("abort", onAbort);
  });

  if (NULL_BODY_STATUSES.has(answer.status)) return buildResponse(answer, null);
  return buildResponse(answer, bodyStream(answer.rid, signal));
}

async function pluginFetch(url: string, init: RequestInit): Promise<Response> {
  const maxRedirections = redirectLimit(init);
  return platformFetch(url, {
    method: init.method ?? "GET",
    headers: headerPairs(init.headers),
    ...(maxRedirections !== null && { maxRedirections }),
    ...(init.body != null && { body: typeof init.body === "string" ? init.body : await bodyBytes(init.body) }),
    ...(init.signal && { signal: init.signal }),
  });
}

/** The interface's fetch: loopback URLs through `localFetch`, all others through the plugin's fetch. */
export const backendFetch: FetchLike = (resource, init = {}) => {
  const url = resourceUrl(resource);
  return isLoopbackUrl(url) ? localFetch(url, init) : pluginFetch(url, init);
};

let prepared: Promise<FetchLike> | undefined;

/**
 * The fetch to use, prepared once: `backendFetch` inside the application, the
 * page's own fetch where there is no native side (a plain browser).
 */
export function getBackendFetch(): Promise<FetchLike> {
  prepared ??= Promise.resolve(pageApi() ? backendFetch : (globalThis.fetch.bind(globalThis) as FetchLike));
  return prepared;
}
