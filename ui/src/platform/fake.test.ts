import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { createFakePlatform, type FakePlatform } from "./fake";
import { app, currentWindowLabel, emit, emitTo, invoke, invokeBulk, listen, os, path, type BridgeEvent } from "./index";

describe("in-memory fake platform", () => {
  let fake: FakePlatform;

  beforeEach(() => {
    fake = createFakePlatform().install();
  });
  afterEach(() => {
    fake.uninstall();
  });

  it("answers commands from registered handlers and records every call", async () => {
    fake.handle("secret_get", ({ name }) => (name === "openai" ? "sk-1" : null));
    fake.handle("window_show", null);

    await expect(invoke("secret_get", { name: "openai" })).resolves.toBe("sk-1");
    await expect(invoke("secret_get", { name: "other" })).resolves.toBeNull();
    await expect(invoke("window_show")).resolves.toBeNull();

    expect(fake.callsTo("secret_get")).toEqual([{ name: "openai" }, { name: "other" }]);
    expect(fake.calls.map((c) => c.cmd)).toEqual(["secret_get", "secret_get", "window_show"]);
  });

  it("rejects with plain strings: the handler's text, an error's message, an unknown command", async () => {
    fake.fail("window_hide", "no window");
    fake.handle("app_exit", () => {
      throw new Error("exit refused");
    });
    fake.handle("notice_list", async () => {
      throw "database is locked";
    });

    await expect(invoke("window_hide")).rejects.toBe("no window");
    await expect(invoke("app_exit")).rejects.toBe("exit refused");
    await expect(invoke("notice_list")).rejects.toBe("database is locked");
    await expect(invoke("no_such_command")).rejects.toBe("Command no_such_command not found");
  });

  it("bulk calls place the body as the host does and refuse what the host refuses", async () => {
    fake.handle("echo", (args) => args);
    const bytes = Uint8Array.from([0, 255]);
    await expect(invokeBulk("echo", { clientConfig: { url: "u" } }, { body: bytes, bodyAt: "/clientConfig/data" })).resolves.toEqual({
      clientConfig: { url: "u", data: bytes },
    });
    const refused = "call refused: the body must go under a new argument name";
    for (const [args, at] of [
      [{ data: "x" }, "/data"],
      [{}, "/clientConfig/data"],
      [{ list: [] }, "/list/0"],
      [{}, "data"],
      [{}, "/"],
    ] as const) {
      await expect(invokeBulk("echo", args, { body: "t", bodyAt: at })).rejects.toBe(refused);
    }
    fake.handle("text_answer", "text");
    await expect(invokeBulk("text_answer", {}, { answer: "bytes" })).rejects.toBe("command text_answer did not answer bytes");
    await expect(invokeBulk("echo", {}, { answer: "text" })).rejects.toBe("command echo did not answer text");
    await expect(invokeBulk("text_answer", {}, { answer: "text" })).resolves.toBe("text");
  });

  it("delivers events with {event, id, payload} until unlistened", async () => {
    const seen: BridgeEvent<string>[] = [];
    const unlisten = await listen<string>("feishu-ws-status", (e) => seen.push(e));
    expect(fake.listenerCount("feishu-ws-status")).toBe(1);

    expect(fake.deliver("feishu-ws-status", "connected")).toBe(1);
    expect(seen).toHaveLength(1);
    expect(seen[0]).toMatchObject({ event: "feishu-ws-status", payload: "connected" });
    expect(typeof seen[0].id).toBe("number");

    unlisten();
    expect(fake.listenerCount("feishu-ws-status")).toBe(0);
    expect(fake.deliver("feishu-ws-status", "closed")).toBe(0);
    expect(seen).toHaveLength(1);
  });

  it("echoes emits to this page's listeners; emitTo only when the label is this window's", async () => {
    const payloads: unknown[] = [];
    await listen("computer-use-status", (e) => payloads.push(e.payload));

    await emit("computer-use-status", { step: 1, action: "click" });
    await emitTo("cu-overlay", "computer-use-status", { step: 2, action: "type" });
    await emitTo("main", "computer-use-status", { step: 3, action: null });

    expect(payloads).toEqual([
      { step: 1, action: "click" },
      { step: 3, action: null },
    ]);
    expect(fake.emitted).toEqual([
      { event: "computer-use-status", payload: { step: 1, action: "click" } },
      { event: "computer-use-status", payload: { step: 2, action: "type" }, target: "cu-overlay" },
      { event: "computer-use-status", payload: { step: 3, action: null }, target: "main" },
    ]);
  });

  it("lets a test refuse the event commands like a permission set would", async () => {
    fake.fail("plugin:event|listen", "event.listen not allowed on window cu-stop-btn");
    await expect(listen("computer-use-abort", () => {})).rejects.toBe("event.listen not allowed on window cu-stop-btn");
    expect(fake.listenerCount("computer-use-abort")).toBe(0);
  });

  it("answers app facts, OS facts and directories from its options, overridable per command", async () => {
    fake.uninstall();
    fake = createFakePlatform({ label: "cu-stop-btn", app: { version: "9.9.9" }, dirs: { home: "/home/ann" } }).install();

    expect(currentWindowLabel()).toBe("cu-stop-btn");
    expect(os.platform()).toBe("linux");
    await expect(app.getVersion()).resolves.toBe("9.9.9");
    await expect(app.getName()).resolves.toBe("塔沃AI");
    await expect(path.homeDir()).resolves.toBe("/home/ann");
    await expect(path.appDataDir()).resolves.toMatch(/^\/home\/ann\/Library\/Application Support\/.+/);

    fake.fail("plugin:path|resolve_directory", "no home");
    await expect(path.homeDir()).rejects.toBe("no home");
  });

  it("uninstall puts back the page API that was there before", async () => {
    const outer = fake;
    const inner = createFakePlatform({ label: "inner" }).install();
    expect(currentWindowLabel()).toBe("inner");
    inner.uninstall();
    expect(currentWindowLabel()).toBe("main");
    outer.uninstall();
    expect(() => currentWindowLabel()).toThrow();
  });
});
