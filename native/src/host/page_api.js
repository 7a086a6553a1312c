// The page API: placed at document start in the application's own pages, top frame only.
// The host substitutes the per-page key, the window label and the OS facts.
(() => {
  if (window.top !== window || window.__TARVOLEN__) return;
  const KEY = "@KEY@";
  const LABEL = @LABEL@;
  const OS = @OS@;
  const handler = window.webkit.messageHandlers.tarvolen;
  // Bound now so that page scripts replacing the handler later cannot intercept the key.
  const post = handler.postMessage.bind(handler);
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  // Bound now too: the bulk calls carry the key in a request header.
  const pageFetch = window.fetch.bind(window);
  const utf8 = new TextEncoder();
  const fromUtf8 = new TextDecoder();
  const BULK_URL = "tarvolen://localhost/__tarvolen/call";
  // The page extension's bulk call (see invokeBulk), taken now and removed from the globals.
  const nativeBulk = typeof window.__tarvolenBulk === "function" ? window.__tarvolenBulk : null;
  delete window.__tarvolenBulk;

  // The host refuses a message nested deeper than this; far deeper ones the web view drops
  // on the way without an answer, so they are refused here, with the host's own text.
  const MAX_DEPTH = @MAX_JSON_DEPTH@;
  const TOO_DEEP = `JSON nested deeper than ${MAX_DEPTH} levels`;
  function tooDeep(value) {
    const seen = new Set();
    const stack = [[value, 1]];
    while (stack.length > 0) {
      const [v, depth] = stack.pop();
      if (v === null || typeof v !== "object" || seen.has(v)) continue;
      if (depth > MAX_DEPTH) return true;
      seen.add(v);
      const children = Array.isArray(v) ? v : Object.values(v);
      for (let i = 0; i < children.length; i++) {
        const c = children[i];
        if (c !== null && typeof c === "object") stack.push([c, depth + 1]);
      }
    }
    return false;
  }

  // The error of a reply that is not the expected string: {err}, or nothing at all.
  const failure = (reply) => (reply !== null && typeof reply === "object" ? reply.err : "call failed: no answer");

  async function send(message) {
    if (tooDeep(message)) throw TOO_DEEP;
    // As its JSON text: a string crosses to the host as it is, where an object would be
    // rebuilt there only to be turned into text again.
    const reply = await post(stringify(message));
    if (typeof reply !== "string") throw failure(reply);
    const r = parse(reply);
    if (Object.prototype.hasOwnProperty.call(r, "err")) throw r.err;
    return r.ok;
  }

  function invoke(cmd, args) {
    return send({ key: KEY, cmd: String(cmd), args: args === undefined ? {} : args });
  }

  // A call whose data is bulk (a file's content, an HTTP body): the data (`body`, text or bytes,
  // placed in the arguments at the JSON pointer `bodyAt`) and the answer cross as they are,
  // through the page extension, or without it as the request and response bodies of a fetch of
  // the application's own scheme. `answer`: "text"
  // (the command answers text), "bytes" (it answers bytes, a Uint8Array), or "json" (anything,
  // the default). Same key, gate and permission checks as `invoke`; every failure rejects with
  // the native error text.
  async function invokeBulk(cmd, args, options) {
    const o = options === undefined ? {} : options;
    const call = { cmd: String(cmd), args: args === undefined ? {} : args };
    if (o.body !== undefined) {
      call.body = String(o.bodyAt);
      if (typeof o.body !== "string") call.bodyForm = "bytes";
    }
    if (tooDeep(call)) throw TOO_DEEP;
    const answer = o.answer === undefined ? "json" : o.answer;
    if (nativeBulk) {
      // Through the page extension: the body and the answer cross as shared files, the text
      // as its UTF-8 (encoded there, faster than here, with U+FFFD for a lone surrogate as
      // TextEncoder writes it).
      const [status, type, bytes] = await new Promise((resolve) =>
        nativeBulk(KEY, stringify(call), o.body, (s, t, b) => resolve([s, t, b])),
      );
      if (status === 0) throw `call failed: ${fromUtf8.decode(bytes)}`;
      return bulkAnswer(cmd, answer, status, type, {
        bytes: async () => bytes,
        text: async () => fromUtf8.decode(bytes),
      });
    }
    let body;
    if (o.body !== undefined) {
      // Text goes as its UTF-8 bytes: the web view sends bytes far faster than a string body.
      body = typeof o.body === "string" ? utf8.encode(o.body) : o.body;
      // The host's buffer is sized once from this (the web view sends no Content-Length here).
      call.bodyLength = body.byteLength;
    }
    let res;
    try {
      res = await pageFetch(BULK_URL, {
        method: "POST",
        headers: { "X-Tarvolen-Key": KEY, "X-Tarvolen-Call": encodeURIComponent(stringify(call)) },
        body,
        cache: "no-store",
      });
    } catch (e) {
      throw `call failed: ${e && e.message ? e.message : String(e)}`;
    }
    return bulkAnswer(cmd, answer, res.status, res.headers.get("content-type") || "", {
      bytes: async () => new Uint8Array(await res.arrayBuffer()),
      text: () => res.text(),
    });
  }

  // A bulk call's answer, read as the call asked: a status other than 200 rejects with the text.
  async function bulkAnswer(cmd, answer, status, type, read) {
    if (status !== 200) throw await read.text();
    if (type === "application/octet-stream") {
      if (answer === "text") throw `command ${cmd} did not answer text`;
      return read.bytes();
    }
    if (answer === "bytes") throw `command ${cmd} did not answer bytes`;
    if (type.startsWith("text/plain")) return read.text();
    if (answer === "text") throw `command ${cmd} did not answer text`;
    return parse(await read.text());
  }

  const listeners = new Map();
  let nextId = 1;

  const event = Object.freeze({
    async listen(name, handlerFn) {
      const id = nextId++;
      await invoke("plugin:event|listen", { event: name, handler: id });
      if (!listeners.has(name)) listeners.set(name, new Map());
      listeners.get(name).set(id, handlerFn);
      return () => event.unlisten(name, id);
    },
    async once(name, handlerFn) {
      const unlisten = await event.listen(name, (e) => {
        unlisten();
        handlerFn(e);
      });
      return unlisten;
    },
    unlisten(name, id) {
      const m = listeners.get(name);
      if (m && m.delete(id)) {
        if (m.size === 0) listeners.delete(name);
        invoke("plugin:event|unlisten", { event: name, eventId: id }).catch(() => {});
      }
    },
    emit(name, payload) {
      return invoke("plugin:event|emit", { event: name, payload: payload === undefined ? null : payload });
    },
    emitTo(target, name, payload) {
      return invoke("plugin:event|emit_to", { target, event: name, payload: payload === undefined ? null : payload });
    },
  });

  function deliver(name, payload) {
    const m = listeners.get(name);
    if (!m) return;
    for (const [id, fn] of [...m]) {
      try {
        fn({ event: name, id, payload });
      } catch (e) {
        console.error(e);
      }
    }
  }

  const resolve = (directory) => () => invoke("plugin:path|resolve_directory", { directory });

  const api = {
    core: Object.freeze({ invoke, invokeBulk }),
    event,
    window: Object.freeze({ label: LABEL }),
    app: Object.freeze({
      getName: () => invoke("plugin:app|name"),
      getVersion: () => invoke("plugin:app|version"),
      getIdentifier: () => invoke("plugin:app|identifier"),
    }),
    os: Object.freeze({
      platform: () => OS.platform,
      arch: () => OS.arch,
      family: () => OS.family,
      version: () => OS.version,
      type: () => OS.type,
      locale: () => OS.locale,
      hostname: () => OS.hostname,
      eol: () => OS.eol,
      exeExtension: () => OS.exeExtension,
    }),
    path: Object.freeze({
      homeDir: resolve("home"),
      appDataDir: resolve("appData"),
      appLocalDataDir: resolve("appLocalData"),
      appConfigDir: resolve("appConfig"),
      appCacheDir: resolve("appCache"),
      appLogDir: resolve("appLog"),
      tempDir: resolve("temp"),
      desktopDir: resolve("desktop"),
      documentDir: resolve("document"),
      downloadDir: resolve("download"),
      pictureDir: resolve("picture"),
      resourceDir: resolve("resource"),
    }),
  };
  // One member per platform plugin: `__TARVOLEN__.fs.read_text_file(args)` calls
  // "plugin:fs|read_text_file". The typed wrappers in the interface build on these.
  const plugin = (name) =>
    new Proxy(Object.create(null), {
      get: (_, cmd) => (typeof cmd === "string" ? (args) => invoke(`plugin:${name}|${cmd}`, args) : undefined),
    });
  for (const [member, name] of [
    ["clipboardManager", "clipboard-manager"],
    ["dialog", "dialog"],
    ["fs", "fs"],
    ["globalShortcut", "global-shortcut"],
    ["http", "http"],
    ["notification", "notification"],
    ["opener", "opener"],
    ["process", "process"],
    ["shell", "shell"],
    ["updater", "updater"],
    ["webview", "webview"],
    ["windowOps", "window"],
  ]) {
    api[member] = plugin(name);
  }
  // Links that leave the application open with the system's handler instead of in the page:
  // a primary click without Meta or Alt on a link with a blank target, or with Ctrl or Shift
  // held, whose address is http, https, mailto or tel. Pages that handle the click
  // themselves (default prevented) keep it.
  const EXTERNAL = new Set(["http:", "https:", "mailto:", "tel:"]);
  window.addEventListener("click", (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const target = e.target instanceof Element ? e.target : e.target && e.target.parentElement;
    const link = target && target.closest("a[href]");
    if (!link) return;
    if (!(link.target === "_blank" || e.ctrlKey || e.shiftKey)) return;
    let url;
    try {
      url = new URL(link.href, document.baseURI);
    } catch {
      return;
    }
    if (!EXTERNAL.has(url.protocol)) return;
    e.preventDefault();
    invoke("plugin:opener|open_url", { url: url.href }).catch((err) => console.error(err));
  });

  // The host hands over the events that came together as one list, in the order emitted.
  function deliverAll(events) {
    for (let i = 0; i < events.length; i++) deliver(events[i][0], events[i][1]);
  }
  Object.defineProperty(api, "__deliverAll", { value: deliverAll });
  Object.defineProperty(window, "__TARVOLEN__", { value: Object.freeze(api), configurable: false, writable: false });
})();
