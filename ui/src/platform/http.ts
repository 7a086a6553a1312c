import { errorText } from "./bridge";
import { invoke, invokeBulk } from "./core";

export interface PlatformFetchInit {
  method?: string;
  headers?: Record<string, string> | [string, string][] | Headers;
  body?: string | Uint8Array;
  signal?: AbortSignal;
  /** Gives up connecting after this many milliseconds. */
  connectTimeoutMs?: number;
  /** Redirects followed (10 by default); 0 answers a redirect itself. */
  maxRedirections?: number;
  /** Gives up waiting for the response's head after this many milliseconds, cancelling the request. */
  headerTimeoutMs?: number;
}

/** What "plugin:http|fetch_send" answers: the response head and the id of its body. */
interface ResponseHead {
  status: number;
  statusText: string;
  url: string;
  headers: [string, string][];
  rid: number;
}

const CANCELLED = "Request cancelled";
const NULL_BODY_STATUSES = new Set([101, 103, 204, 205, 304]);

function headerPairs(headers: PlatformFetchInit["headers"]): [string, string][] {
  if (!headers) return [];
  if (headers instanceof Headers) return [...headers.entries()];
  if (Array.isArray(headers)) return headers.map(([name, value]) => [String(name), String(value)]);
  return Object.entries(headers).map(([name, value]) => [name, String(value)]);
}

function responseHeaders(pairs: [string, string][]): Headers {
  const headers = new Headers();
  for (const [name, value] of pairs) {
    try {
      headers.append(name, value);
    } catch {
      // A value the page's Headers refuses (outside Latin-1): leave that one out.
    }
  }
  return headers;
}

/**
 * Reads the body piece by piece, each as Base64 text handed over as the reply
 * itself ("" at the end): a list of byte values, the commands' plain form,
 * crosses the bridge at a few megabytes a second, and a bulk call of the URI
 * scheme, which the web view hands over in 8 KiB pieces, measured slower.
 */
function bodyStream(rid: number, signal: AbortSignal | undefined): ReadableStream<Uint8Array> {
  let finished = false;
  let onAbort: (() => void) | undefined;
  const finish = (cancel: boolean) => {
    if (finished) return;
    finished = true;
    if (onAbort) signal?.removeEventListener("abort", onAbort);
    if (cancel) invoke("plugin:http|fetch_cancel_body", { rid }).catch(() => {});
  };
  return new ReadableStream<Uint8Array>({
    start(controller) {
      onAbort = () => {
        if (finished) return;
        finish(true);
        controller.error(new Error(CANCELLED));
      };
      signal?.addEventListener("abort", onAbort, { once: true });
    },
    async pull(controller) {
      let piece: Uint8Array;
      try {
        // The piece's bytes as they are, as a bulk call's answer; none at the end.
        piece = await invokeBulk("plugin:http|fetch_read_body", { rid, bytes: true }, { answer: "bytes" });
      } catch (reason) {
        if (finished) return;
        finish(true);
        controller.error(new Error(errorText(reason)));
        return;
      }
      if (finished) return;
      if (piece.length === 0) {
        finish(false);
        controller.close();
        return;
      }
      controller.enqueue(piece);
    },
    cancel() {
      finish(true);
    },
  });
}

/**
 * A fetch through the platform's HTTP client instead of the web view's own:
 * the request leaves from the native side (any http or https address the
 * window's scope allows, redirects checked the same way) and the answer is a
 * real `Response` whose body streams as it arrives. Aborting the signal
 * cancels the request, or the body once it streams. Like fetch, failures are
 * `Error`s; their message is the native error text, or "Request cancelled".
 */
export async function platformFetch(url: string, init: PlatformFetchInit = {}): Promise<Response> {
  const { signal } = init;
  if (signal?.aborted) throw new Error(CANCELLED);
  const method = (init.method ?? "GET").toUpperCase();
  const body = init.body;
  const clientConfig = {
    method,
    url,
    headers: headerPairs(init.headers),
    maxRedirections: init.maxRedirections ?? null,
    connectTimeout: init.connectTimeoutMs ?? null,
  };

  let rid: number;
  try {
    // A body goes as its bytes beside the other settings; without one, the plain call.
    rid =
      body === undefined
        ? await invoke<number>("plugin:http|fetch", { clientConfig })
        : await invokeBulk<number>(
            "plugin:http|fetch",
            { clientConfig },
            { body: typeof body === "string" ? new TextEncoder().encode(body) : body, bodyAt: "/clientConfig/data" },
          );
  } catch (reason) {
    throw new Error(errorText(reason));
  }
  const cancelRequest = () => invoke("plugin:http|fetch_cancel", { rid }).catch(() => {});
  if (signal?.aborted) {
    void cancelRequest();
    throw new Error(CANCELLED);
  }

  let onAbort: (() => void) | undefined;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let head: ResponseHead;
  try {
    head = await new Promise<ResponseHead>((resolve, reject) => {
      onAbort = () => {
        void cancelRequest();
        reject(new Error(CANCELLED));
      };
      signal?.addEventListener("abort", onAbort, { once: true });
      const timeoutMs = init.headerTimeoutMs;
      if (timeoutMs !== undefined) {
        timer = setTimeout(() => {
          void cancelRequest();
          reject(new Error(`Request timed out after ${Math.round(timeoutMs / 1000)}s waiting for response headers`));
        }, timeoutMs);
      }
      invoke<ResponseHead>("plugin:http|fetch_send", { rid }).then(resolve, (reason) =>
        reject(new Error(signal?.aborted ? CANCELLED : errorText(reason))),
      );
    });
  } finally {
    clearTimeout(timer);
    if (onAbort) signal?.removeEventListener("abort", onAbort);
  }

  const headers = responseHeaders(head.headers);
  let stream: ReadableStream<Uint8Array> | null = null;
  if (NULL_BODY_STATUSES.has(head.status) || method === "HEAD") {
    invoke("plugin:http|fetch_cancel_body", { rid: head.rid }).catch(() => {});
  } else {
    stream = bodyStream(head.rid, signal);
  }
  return responseOf(head, stream, headers);
}

/** The answer as a `Response`; one with a status the constructor refuses (1xx) keeps it, with no body. */
function responseOf(head: ResponseHead, stream: ReadableStream<Uint8Array> | null, headers: Headers): Response {
  const init = { status: head.status, statusText: head.statusText ?? "", headers };
  let response: Response;
  try {
    response = new Response(stream, init);
  } catch {
    response = new Response(null, { ...init, status: 200 });
    Object.defineProperty(response, "status", { value: head.status });
    Object.defineProperty(response, "ok", { value: false });
  }
  Object.defineProperty(response, "url", { value: head.url ?? "" });
  return response;
}
