import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setPageApi, type BridgeEvent, type EventHandler, type PageApi } from "./bridge";
import { NO_BRIDGE, app, currentWindowLabel, emit, emitTo, fs, invoke, listen, os, path } from "./index";

/** A hand-made page API whose members are spies, as the host would inject it. */
function stubPageApi() {
  const handlers = new Map<string, EventHandler<unknown>>();
  const remove = vi.fn();
  const stub = {
    core: { invoke: vi.fn(), invokeBulk: vi.fn() },
    event: {
      listen: vi.fn(async (name: string, handler: EventHandler<unknown>) => {
        handlers.set(name, handler);
        return remove;
      }),
      unlisten: vi.fn(),
      emit: vi.fn(async () => {}),
      emitTo: vi.fn(async () => {}),
    },
    window: { label: "cu-overlay" },
    app: {
      getName: vi.fn(async () => "塔沃AI"),
      getVersion: vi.fn(async () => "0.1.2"),
      getIdentifier: vi.fn(async () => "ai.tarvolen.desktop"),
    },
    os: {
      platform: () => "linux",
      arch: () => "x86_64",
      family: () => "unix",
      version: () => "12",
      type: () => "linux",
      locale: () => "zh-CN",
      hostname: () => "box",
      eol: () => "\n",
      exeExtension: () => "",
    },
    path: {
      homeDir: vi.fn(async () => "/home/u"),
      appDataDir: vi.fn(async () => "/home/u/Library/Application Support/ai.tarvolen.desktop"),
      tempDir: vi.fn(async () => "/tmp"),
      desktopDir: vi.fn(async () => "/home/u/Desktop"),
      documentDir: vi.fn(async () => "/home/u/Documents"),
      downloadDir: vi.fn(async () => "/home/u/Downloads"),
      resourceDir: vi.fn(async () => "/opt/tarvolen"),
    },
  } satisfies PageApi;
  /** Delivers an event the way the page API does: `{event, id, payload}`. */
  const deliver = (name: string, payload: unknown) => handlers.get(name)?.({ event: name, id: 7, payload });
  return { stub, remove, deliver };
}

describe("platform wrapper over the page API", () => {
  let page: ReturnType<typeof stubPageApi>;
  let previous: PageApi | undefined;

  beforeEach(() => {
    page = stubPageApi();
    previous = setPageApi(page.stub);
  });
  afterEach(() => {
    setPageApi(previous);
  });

  it("invoke passes the command and its arguments and resolves with the value", async () => {
    page.stub.core.invoke.mockResolvedValueOnce({ id: "n1", unread: 3 });
    await expect(invoke<{ unread: number }>("notice_get", { noticeId: "n1" })).resolves.toEqual({ id: "n1", unread: 3 });
    expect(page.stub.core.invoke).toHaveBeenCalledWith("notice_get", { noticeId: "n1" });

    page.stub.core.invoke.mockResolvedValueOnce(null);
    await expect(invoke("window_hide")).resolves.toBeNull();
    // No arguments given: none are sent.
    expect(page.stub.core.invoke).toHaveBeenLastCalledWith("window_hide");
  });

  it("invoke rejects with exactly the native error text, as a string", async () => {
    const text = "invalid args `name` for command `secret_get`: command secret_get missing required key name";
    page.stub.core.invoke.mockRejectedValueOnce(text);
    const reason = await invoke("secret_get", {}).catch((r: unknown) => r);
    expect(reason).toBe(text);

    // A page-side exception still reaches the caller as a string.
    page.stub.core.invoke.mockImplementationOnce(() => {
      throw new TypeError("postMessage failed");
    });
    await expect(invoke("app_exit")).rejects.toBe("postMessage failed");
  });

  it("file contents go as bulk calls: text and bytes as they are, one call each, refusals as the native text", async () => {
    const bulk = page.stub.core.invokeBulk;
    bulk.mockResolvedValueOnce('{"id":"m1"}\n');
    await expect(fs.readTextFile("/home/u/a.jsonl")).resolves.toBe('{"id":"m1"}\n');
    expect(bulk).toHaveBeenLastCalledWith("plugin:fs|read_text_file", { path: "/home/u/a.jsonl" }, { answer: "text" });

    bulk.mockResolvedValueOnce(null);
    await fs.writeTextFile("/home/u/a.txt", "第一行\n", { append: true });
    expect(bulk).toHaveBeenLastCalledWith(
      "plugin:fs|write_text_file",
      { path: "/home/u/a.txt", append: true },
      { body: "第一行\n", bodyAt: "/data" },
    );

    const bytes = Uint8Array.from([0, 255, 128]);
    bulk.mockResolvedValueOnce(bytes);
    await expect(fs.readFile("/home/u/b.bin")).resolves.toBe(bytes);
    expect(bulk).toHaveBeenLastCalledWith("plugin:fs|read_file", { path: "/home/u/b.bin", bytes: true }, { answer: "bytes" });
    bulk.mockResolvedValueOnce(null);
    await fs.writeFile("/home/u/b.bin", bytes);
    expect(bulk).toHaveBeenLastCalledWith("plugin:fs|write_file", { path: "/home/u/b.bin", append: false }, { body: bytes, bodyAt: "/data" });

    for (const call of [() => fs.readTextFile("/etc/passwd"), () => fs.writeTextFile("/etc/passwd", "x"), () => fs.readFile("/etc/passwd")]) {
      bulk.mockRejectedValueOnce("forbidden path: /etc/passwd");
      await expect(call()).rejects.toBe("forbidden path: /etc/passwd");
    }
    expect(page.stub.core.invoke).not.toHaveBeenCalled();
  });

  it("fails with a string when the page has no page API", async () => {
    setPageApi(undefined);
    await expect(invoke("window_show")).rejects.toBe(NO_BRIDGE);
    await expect(listen("x", () => {})).rejects.toBe(NO_BRIDGE);
    await expect(app.getVersion()).rejects.toBe(NO_BRIDGE);
  });

  it("listen delivers {event, id, payload} and its unlisten removes the handler once", async () => {
    const seen: BridgeEvent<{ step: number }>[] = [];
    const unlisten = await listen<{ step: number }>("computer-use-status", (e) => seen.push(e));

    page.deliver("computer-use-status", { step: 2 });
    expect(seen).toEqual([{ event: "computer-use-status", id: 7, payload: { step: 2 } }]);

    unlisten();
    unlisten();
    expect(page.remove).toHaveBeenCalledTimes(1);
  });

  it("emit and emitTo forward the event, target and payload", async () => {
    await emit("computer-use-abort");
    expect(page.stub.event.emit).toHaveBeenCalledWith("computer-use-abort");
    await emitTo("cu-overlay", "computer-use-status", { step: 1, action: "click" });
    expect(page.stub.event.emitTo).toHaveBeenCalledWith("cu-overlay", "computer-use-status", { step: 1, action: "click" });
  });

  it("reads the window label, app facts, OS facts and directories from the page API", async () => {
    expect(currentWindowLabel()).toBe("cu-overlay");
    await expect(app.getName()).resolves.toBe("塔沃AI");
    await expect(app.getVersion()).resolves.toBe("0.1.2");
    expect(os.platform()).toBe("linux");
    expect(os.eol()).toBe("\n");
    await expect(path.homeDir()).resolves.toBe("/home/u");
    await expect(path.appDataDir()).resolves.toBe("/home/u/Library/Application Support/ai.tarvolen.desktop");
  });
});
