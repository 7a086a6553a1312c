// An in-memory stand-in for the host's page API, for unit tests: commands
// are answered by handlers registered by name, every call is recorded, and
// events are delivered to the handlers registered through `listen`.
//
//   const fake = createFakePlatform();
//   fake.install();
//   fake.handle("secret_get", ({ name }) => (name === "k" ? "v" : null));
//   fake.handle("window_hide", () => { throw "no window"; });
//   ...
//   fake.uninstall();
//
// Event and directory requests go through the fake's command table as well
// ("plugin:event|listen", "plugin:event|emit", "plugin:event|emit_to",
// "plugin:event|unlisten", "plugin:app|version", "plugin:path|resolve_directory",
// ...), with default handlers, so a test can make any of them fail by
// registering its own handler. A service member added to the page API later
// gets its fake here the same way: a member object whose functions call
// `invoke` with the service's command names, plus default handlers.

import {
  errorText,
  setPageApi,
  type BridgeEvent,
  type EventHandler,
  type InvokeArgs,
  type PageApi,
  type PageOs,
  type UnlistenFn,
} from "./bridge";
import { createFakeDesktop, type FakeDesktop } from "./fakeDesktop";
import { createFakeFiles, type FakeFiles } from "./fakeFs";
import { createFakeHttp, type FakeHttp } from "./fakeHttp";

const BODY_REFUSED = "call refused: the body must go under a new argument name";

/** The arguments with `body` as a new member at the JSON pointer `at`, the objects on the way copied. */
function placeBody(args: InvokeArgs, at: string, body: string | Uint8Array): InvokeArgs {
  const names = at.split("/").map((n) => n.replace(/~1/g, "/").replace(/~0/g, "~"));
  if (names.length < 2 || names[0] !== "" || names[names.length - 1] === "") throw BODY_REFUSED;
  const place = (obj: unknown, rest: string[]): InvokeArgs => {
    if (obj === null || typeof obj !== "object" || Array.isArray(obj)) throw BODY_REFUSED;
    const o = obj as InvokeArgs;
    const [name, ...more] = rest;
    if (more.length === 0) {
      if (Object.prototype.hasOwnProperty.call(o, name)) throw BODY_REFUSED;
      return { ...o, [name]: body };
    }
    if (!Object.prototype.hasOwnProperty.call(o, name)) throw BODY_REFUSED;
    return { ...o, [name]: place(o[name], more) };
  };
  return place(args, names.slice(1));
}

/** Answers one command; may return a value or a promise, or throw (a string is passed on as is). */
export type FakeHandler = (args: InvokeArgs, call: FakeCall) => unknown;

/** A fixed answer: any JSON value. */
export type FakeValue = null | boolean | number | string | object;

export interface FakeCall {
  cmd: string;
  /** The arguments as sent; undefined when the caller sent none. */
  args: InvokeArgs | undefined;
}

export interface FakeEmit {
  event: string;
  payload: unknown;
  /** The target label of `emitTo`; undefined for `emit`. */
  target?: string;
}

export type FakeDirectory = "home" | "appData" | "temp" | "desktop" | "document" | "download" | "resource";

export interface FakePlatformOptions {
  /** The label of the window the page runs in; "main" by default. */
  label?: string;
  app?: Partial<{ name: string; version: string; identifier: string }>;
  os?: Partial<{ [K in keyof PageOs]: ReturnType<PageOs[K]> }>;
  dirs?: Partial<Record<FakeDirectory, string>>;
}

export interface FakePlatform {
  /** The desktop services' stand-ins: dialog answers, clipboard, opened addresses, shortcuts, drops, updates. */
  readonly desktop: FakeDesktop;
  /** The file system in memory behind "plugin:fs|...", and the path helpers. */
  readonly files: FakeFiles;
  /** The HTTP client's stand-in: routes of addresses to replies, the requests sent. */
  readonly http: FakeHttp;
  /** The page API object that `install` puts in place. */
  readonly api: PageApi;
  /** Every command call in order, including the event and directory requests. */
  readonly calls: readonly FakeCall[];
  /** The events sent with `emit` and `emitTo`, in order. */
  readonly emitted: readonly FakeEmit[];
  /** Answers `cmd` with the handler's result, or always with the value given instead of a handler. */
  handle(cmd: string, handlerOrValue: FakeHandler | FakeValue): FakePlatform;
  /** Makes `cmd` reject with `text`. */
  fail(cmd: string, text: string): FakePlatform;
  /** The arguments of each call of `cmd`, in order. */
  callsTo(cmd: string): (InvokeArgs | undefined)[];
  /** Delivers an event as the native side would; returns how many handlers ran. */
  deliver(event: string, payload?: unknown): number;
  /** How many handlers are registered for `event`. */
  listenerCount(event: string): number;
  /** Forgets the recorded calls (handlers and listeners stay). */
  clearCalls(): void;
  /** Puts the fake in place of the page API. */
  install(): FakePlatform;
  /** Puts back what was there before `install`. */
  uninstall(): void;
}

const DEFAULT_APP = { name: "塔沃AI", version: "0.1.2", identifier: "ai.tarvolen.desktop" };

const DEFAULT_OS: { [K in keyof PageOs]: ReturnType<PageOs[K]> } = {
  platform: "linux",
  arch: "x86_64",
  family: "unix",
  version: "12",
  type: "linux",
  locale: "zh-CN",
  hostname: "tarvolen-test",
  eol: "\n",
  exeExtension: "",
};

export function createFakePlatform(options: FakePlatformOptions = {}): FakePlatform {
  const label = options.label ?? "main";
  const appFacts = { ...DEFAULT_APP, ...options.app };
  const osFacts = { ...DEFAULT_OS, ...options.os };
  const home = options.dirs?.home ?? "/home/tester";
  const dirs: Record<FakeDirectory, string> = {
    home,
    appData: `${home}/Library/Application Support/${appFacts.identifier}`,
    temp: "/tmp",
    desktop: `${home}/Desktop`,
    document: `${home}/Documents`,
    download: `${home}/Downloads`,
    resource: "/usr/share/tarvolen",
    ...options.dirs,
  };

  const handlers = new Map<string, FakeHandler>();
  const calls: FakeCall[] = [];
  const emitted: FakeEmit[] = [];
  const listeners = new Map<string, Map<number, EventHandler<unknown>>>();
  let nextListenerId = 1;
  let installed = false;
  let previous: PageApi | undefined;

  function deliver(event: string, payload?: unknown): number {
    const forEvent = listeners.get(event);
    if (!forEvent) return 0;
    // A handler may unlisten while we iterate: walk a copy.
    const entries = [...forEvent];
    for (const [id, handler] of entries) {
      const message: BridgeEvent<unknown> = { event, id, payload };
      handler(message);
    }
    return entries.length;
  }

  function removeListener(event: string, id: number): void {
    const forEvent = listeners.get(event);
    forEvent?.delete(id);
    if (forEvent?.size === 0) listeners.delete(event);
  }

  async function invoke(cmd: string, args?: InvokeArgs): Promise<unknown> {
    const call: FakeCall = { cmd, args };
    calls.push(call);
    await Promise.resolve(); // answer asynchronously, like the host
    const handler = handlers.get(cmd);
    if (!handler) throw `Command ${cmd} not found`;
    try {
      return await handler(args ?? {}, call);
    } catch (reason) {
      throw errorText(reason);
    }
  }

  const defaults: Record<string, FakeHandler> = {
    "plugin:event|listen": () => null,
    "plugin:event|unlisten": () => null,
    "plugin:event|emit": () => null,
    "plugin:event|emit_to": () => null,
    "plugin:app|name": () => appFacts.name,
    "plugin:app|version": () => appFacts.version,
    "plugin:app|identifier": () => appFacts.identifier,
    "plugin:path|resolve_directory": ({ directory }) => {
      const dir = dirs[directory as FakeDirectory];
      if (dir === undefined) throw `unknown directory ${String(directory)}`;
      return dir;
    },
  };
  for (const [cmd, handler] of Object.entries(defaults)) handlers.set(cmd, handler);
  const desktop = createFakeDesktop((cmd, handler) => handlers.set(cmd, handler), deliver, appFacts.version);
  const files = createFakeFiles((cmd, handler) => handlers.set(cmd, handler), deliver);
  const http = createFakeHttp((cmd, handler) => handlers.set(cmd, handler));

  const resolveDir = (directory: FakeDirectory) => () =>
    invoke("plugin:path|resolve_directory", { directory }) as Promise<string>;

  const api: PageApi = {
    core: {
      invoke,
      // Through `invoke` as it stands now, so a test that wraps it sees bulk calls too; the
      // body joins the arguments where the call says, as the host places it.
      async invokeBulk(cmd, args, options = {}) {
        const answer = await api.core.invoke(
          cmd,
          options.body === undefined ? args : placeBody(args, options.bodyAt ?? "", options.body),
        );
        if (options.answer === "text" && typeof answer !== "string") throw `command ${cmd} did not answer text`;
        if (options.answer === "bytes" && !(answer instanceof Uint8Array)) throw `command ${cmd} did not answer bytes`;
        return answer;
      },
    },
    event: {
      async listen(event, handler) {
        await invoke("plugin:event|listen", { event, target: label });
        const id = nextListenerId++;
        let forEvent = listeners.get(event);
        if (!forEvent) listeners.set(event, (forEvent = new Map()));
        forEvent.set(id, handler);
        const unlisten: UnlistenFn = () => api.event.unlisten(event, id);
        return unlisten;
      },
      unlisten(event, id) {
        removeListener(event, id);
        return invoke("plugin:event|unlisten", { event, eventId: id });
      },
      async emit(event, payload) {
        await invoke("plugin:event|emit", { event, payload });
        emitted.push({ event, payload });
        deliver(event, payload);
      },
      async emitTo(target, event, payload) {
        await invoke("plugin:event|emit_to", { target, event, payload });
        emitted.push({ event, payload, target });
        if (target === label) deliver(event, payload);
      },
    },
    window: { label },
    app: {
      getName: () => invoke("plugin:app|name") as Promise<string>,
      getVersion: () => invoke("plugin:app|version") as Promise<string>,
      getIdentifier: () => invoke("plugin:app|identifier") as Promise<string>,
    },
    os: {
      platform: () => osFacts.platform,
      arch: () => osFacts.arch,
      family: () => osFacts.family,
      version: () => osFacts.version,
      type: () => osFacts.type,
      locale: () => osFacts.locale,
      hostname: () => osFacts.hostname,
      eol: () => osFacts.eol,
      exeExtension: () => osFacts.exeExtension,
    },
    path: {
      homeDir: resolveDir("home"),
      appDataDir: resolveDir("appData"),
      tempDir: resolveDir("temp"),
      desktopDir: resolveDir("desktop"),
      documentDir: resolveDir("document"),
      downloadDir: resolveDir("download"),
      resourceDir: resolveDir("resource"),
    },
  };

  const fake: FakePlatform = {
    desktop,
    files,
    http,
    api,
    calls,
    emitted,
    handle(cmd, handlerOrValue) {
      handlers.set(cmd, typeof handlerOrValue === "function" ? (handlerOrValue as FakeHandler) : () => handlerOrValue);
      return fake;
    },
    fail(cmd, text) {
      handlers.set(cmd, () => {
        throw text;
      });
      return fake;
    },
    callsTo: (cmd) => calls.filter((c) => c.cmd === cmd).map((c) => c.args),
    deliver,
    listenerCount: (event) => listeners.get(event)?.size ?? 0,
    clearCalls() {
      calls.length = 0;
      emitted.length = 0;
    },
    install() {
      if (!installed) {
        previous = setPageApi(api);
        installed = true;
      }
      return fake;
    },
    uninstall() {
      if (!installed) return;
      setPageApi(previous);
      previous = undefined;
      installed = false;
    },
  };
  return fake;
}
