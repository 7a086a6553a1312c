// The interface's fetch for model providers, search services and the maker's
// service. Requests leave through the platform's HTTP plugin rather than the
// web view's own fetch (which the page's origin and policy would hold back).
// A server on the user's own machine gets a time limit for its response
// headers, so that one that accepts a connection and then never answers
// cannot hang a run.

import { pageApi } from "../platform/bridge";
import { platformFetch } from "../platform/http";

export const LOCAL_FETCH_HEADER_TIMEOUT_MS = 120_000;
export const LOCAL_FETCH_IMAGE_HEADER_TIMEOUT_MS = 900_000;

export type FetchLike = (resource: string | URL | Request, init?: RequestInit) => Promise<Response>;

const LOOPBACK = /^https?:\/\/(localhost|127\.0\.0\.1)(:\d+)?[/]/i;
const IMAGE_GENERATION_PATH = /\/(?:v1\/)?images\/generations\/?$/i;
const DROPPED_HEADERS = new Set(["origin", "referer", "host"]);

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

/**
 * A caller that follows redirects itself (the MCP library keeps them within
 * the server's origin, so its headers go nowhere else) gets the redirect
 * answer as it came; otherwise the native side follows them.
 */
function redirectLimit(init: RequestInit): number | null {
  return init.redirect === "manual" || init.redirect === "error" ? 0 : null;
}

/**
 * A streaming fetch for a server on this machine, with a time-out for the response headers;
 * the headers go lower-cased, without the page's origin, referer or host.
 */
export async function localFetch(resource: string | URL | Request, init: RequestInit = {}): Promise<Response> {
  const url = resourceUrl(resource);
  const headers = headerPairs(init.headers)
    .map(([name, value]): [string, string] => [name.toLowerCase(), value])
    .filter(([name]) => !DROPPED_HEADERS.has(name));
  return fetchThroughPlugin(url, init, headers, { headerTimeoutMs: getLocalFetchHeaderTimeoutMs(url) });
}

async function fetchThroughPlugin(
  url: string,
  init: RequestInit,
  headers: [string, string][],
  extra: { headerTimeoutMs?: number } = {},
): Promise<Response> {
  const maxRedirections = redirectLimit(init);
  return platformFetch(url, {
    method: init.method ?? "GET",
    headers,
    ...(maxRedirections !== null && { maxRedirections }),
    ...(init.body != null && { body: typeof init.body === "string" ? init.body : await bodyBytes(init.body) }),
    ...(init.signal && { signal: init.signal }),
    ...extra,
  });
}

/** The interface's fetch: loopback URLs through `localFetch`, all others through the plugin's fetch. */
export const backendFetch: FetchLike = (resource, init = {}) => {
  const url = resourceUrl(resource);
  return isLoopbackUrl(url) ? localFetch(url, init) : fetchThroughPlugin(url, init, headerPairs(init.headers));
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
