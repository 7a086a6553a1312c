// The page API object that the native host injects into every page as
// `window.__TARVOLEN__` (see docs/bridge.md). This folder is the only place
// that reads it; the rest of the interface uses the typed wrappers exported
// from "./index".

/** Arguments of a command: one JSON object whose members are the argument names. */
export type InvokeArgs = Record<string, unknown>;

/** What an event handler receives. */
export interface BridgeEvent<T> {
  /** The event's name. */
  event: string;
  /** The id of the handler's registration (what `event.unlisten` takes). */
  id: number;
  payload: T;
}

export type EventHandler<T> = (event: BridgeEvent<T>) => void;

/** Removes the handler that `listen` registered. */
export type UnlistenFn = () => void;

/** What a bulk call sends and expects (see `PageCore.invokeBulk`). */
export interface BulkOptions {
  /** The data: text (sent as its UTF-8) or bytes. */
  body?: string | Uint8Array;
  /** Where the body goes in the arguments, as a JSON pointer ("/data", "/clientConfig/data"). */
  bodyAt?: string;
  /** "text": the command answers text; "bytes": it answers bytes; "json" (the default): anything. */
  answer?: "json" | "text" | "bytes";
}

export interface PageCore {
  /** Resolves with the command's JSON value; rejects with the native error text (a string). */
  invoke(cmd: string, args?: InvokeArgs): Promise<unknown>;
  /**
   * A call whose data is bulk (a file's content, an HTTP body): the body and the answer cross
   * as they are (through the page extension, else the application's URI scheme), under the
   * same gate as `invoke`.
   * Rejects like `invoke`.
   */
  invokeBulk(cmd: string, args: InvokeArgs, options?: BulkOptions): Promise<unknown>;
}

export interface PageEvent {
  listen(name: string, handler: EventHandler<unknown>): Promise<UnlistenFn>;
  unlisten(name: string, id: number): unknown;
  emit(name: string, payload?: unknown): Promise<void>;
  emitTo(label: string, name: string, payload?: unknown): Promise<void>;
}

export interface PageWindow {
  /** "main", "cu-overlay" or "cu-stop-btn". */
  label: string;
}

export interface PageApp {
  getName(): Promise<string>;
  getVersion(): Promise<string>;
  getIdentifier(): Promise<string>;
}

/** Facts the host places in the page; all synchronous. */
export interface PageOs {
  platform(): string;
  arch(): string;
  family(): string;
  version(): string;
  type(): string;
  locale(): string | null;
  hostname(): string | null;
  eol(): string;
  exeExtension(): string;
}

export interface PagePath {
  homeDir(): Promise<string>;
  appDataDir(): Promise<string>;
  tempDir(): Promise<string>;
  desktopDir(): Promise<string>;
  documentDir(): Promise<string>;
  downloadDir(): Promise<string>;
  resourceDir(): Promise<string>;
}

/**
 * The members this interface uses. Service members (fs, http, dialog, ...)
 * are added here, and to the fake, as their native services land.
 */
export interface PageApi {
  core: PageCore;
  event: PageEvent;
  window: PageWindow;
  app: PageApp;
  os: PageOs;
  path: PagePath;
}

interface PageGlobal {
  __TARVOLEN__?: PageApi;
}

const pageGlobal = globalThis as PageGlobal;

/** Text of the rejection when the page runs without the native host. */
export const NO_BRIDGE = "the page API (__TARVOLEN__) is not available in this page";

/** The page API, or undefined outside the application (a plain browser). */
export function pageApi(): PageApi | undefined {
  return pageGlobal.__TARVOLEN__;
}

/** The page API; throws NO_BRIDGE (a string, like every bridge error) when absent. */
export function requirePageApi(): PageApi {
  const api = pageGlobal.__TARVOLEN__;
  if (!api) throw NO_BRIDGE;
  return api;
}

/**
 * Replaces the page API object (tests install the in-memory fake with it).
 * Returns the previous value so the caller can put it back.
 */
export function setPageApi(api: PageApi | undefined): PageApi | undefined {
  const previous = pageGlobal.__TARVOLEN__;
  if (api) pageGlobal.__TARVOLEN__ = api;
  else delete pageGlobal.__TARVOLEN__;
  return previous;
}

/**
 * The text of a failure. The native side answers with plain strings, which
 * pass unchanged; anything else (an exception of the page itself) is turned
 * into its message so that every bridge failure is a string.
 */
export function errorText(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  return String(reason);
}

/**
 * Runs `call` against the page API. A missing page API, a call that throws
 * instead of rejecting, and every rejection become a promise rejected with a
 * string, so callers have one failure path and one failure type.
 */
export async function callPage<T>(call: (api: PageApi) => Promise<T>): Promise<T> {
  try {
    return await call(requirePageApi());
  } catch (reason) {
    throw errorText(reason);
  }
}
