import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createFakePlatform, type FakePlatform } from "./fake";
import { base64ToBytes, bytesToBase64, fs, path, platformFetch, type WatchEvent } from "./index";

describe("Base64 of bytes", () => {
  // Every padding case, and high bytes that a text-based encoder gets wrong.
  it.each([[], [0], [0, 255], [1, 2, 3], [250, 251, 252, 253], [0xff, 0xfe, 0x00, 0x80, 0x7f]])("%j", (...values) => {
    const bytes = Uint8Array.from(values);
    const expected = btoa(String.fromCharCode(...bytes));
    expect(bytesToBase64(bytes)).toBe(expected);
    expect(base64ToBytes(expected)).toEqual(bytes);
  });
});

describe("file-system wrapper", () => {
  let fake: FakePlatform;

  beforeEach(() => {
    fake = createFakePlatform().install();
  });
  afterEach(() => {
    fake.uninstall();
  });

  it("sends the native argument shapes and gives back typed answers", async () => {
    const all = Uint8Array.from({ length: 256 }, (_, i) => i);
    await fs.mkdir("/home/tester/a/b", { recursive: true });
    await fs.writeTextFile("/home/tester/a/t.txt", "第一行\n");
    await fs.writeTextFile("/home/tester/a/t.txt", "two\n", { append: true });
    await fs.writeFile("/home/tester/a/b/bytes.bin", all);
    await fs.copyFile("/home/tester/a/t.txt", "/home/tester/a/copy.txt");
    await fs.rename("/home/tester/a/copy.txt", "/home/tester/a/moved.txt");
    await fs.remove("/home/tester/a/moved.txt");

    expect(fake.calls.map((c) => [c.cmd, c.args])).toEqual([
      ["plugin:fs|mkdir", { path: "/home/tester/a/b", recursive: true }],
      ["plugin:fs|write_text_file", { path: "/home/tester/a/t.txt", append: false, data: "第一行\n" }],
      ["plugin:fs|write_text_file", { path: "/home/tester/a/t.txt", append: true, data: "two\n" }],
      ["plugin:fs|write_file", { path: "/home/tester/a/b/bytes.bin", append: false, data: all }],
      ["plugin:fs|copy_file", { fromPath: "/home/tester/a/t.txt", toPath: "/home/tester/a/copy.txt" }],
      ["plugin:fs|rename", { oldPath: "/home/tester/a/copy.txt", newPath: "/home/tester/a/moved.txt" }],
      ["plugin:fs|remove", { path: "/home/tester/a/moved.txt", recursive: false }],
    ]);

    await expect(fs.readTextFile("/home/tester/a/t.txt")).resolves.toBe("第一行\ntwo\n");
    await expect(fs.readFile("/home/tester/a/b/bytes.bin")).resolves.toEqual(all);
    await expect(fs.exists("/home/tester/a/moved.txt")).resolves.toBe(false);
    const info = await fs.stat("/home/tester/a/t.txt");
    expect(info).toEqual({ size: 14, mtime: expect.any(Number), isFile: true, isDirectory: false });
    const entries = await fs.readDir("/home/tester/a");
    expect(entries.sort((x, y) => x.name.localeCompare(y.name))).toEqual([
      { name: "b", isDirectory: true, isFile: false, isSymlink: false },
      { name: "t.txt", isDirectory: false, isFile: true, isSymlink: false },
    ]);
  });

  it("passes native refusals on as the same strings and large files whole", async () => {
    fake.fail("plugin:fs|read_text_file", "forbidden path: /home/tester/.ssh/config");
    await expect(fs.readTextFile("/home/tester/.ssh/config")).rejects.toBe("forbidden path: /home/tester/.ssh/config");
    await expect(fs.readFile("/nope")).rejects.toBe("failed to open file /nope: No such file or directory");
    await expect(fs.mkdir("/x/y")).rejects.toBe("failed to create directory /x/y: No such file or directory");

    // Larger than one piece of the Base64 conversion.
    const big = new Uint8Array(100_000).map((_, i) => (i * 7) & 0xff);
    const same = (a: Uint8Array | undefined) => a !== undefined && a.length === big.length && a.every((b, i) => b === big[i]);
    await fs.writeFile("/big.bin", big);
    expect(same(fake.files.readBytes("/big.bin"))).toBe(true);
    expect(same(await fs.readFile("/big.bin"))).toBe(true);
  });

  it("writes a long text in one call that replaces the file, every character as written", async () => {
    const text = `第一行 😀\u0000 after a NUL\n${"行".repeat(3 * 1024 * 1024)}\n`;
    fake.files.write("/home/tester/big.txt", "old content");
    await fs.writeTextFile("/home/tester/big.txt", text);
    const writes = fake.callsTo("plugin:fs|write_text_file");
    expect(writes.map((args) => [String(args?.data).length, args?.append])).toEqual([[text.length, false]]);
    expect(fake.files.read("/home/tester/big.txt")).toBe(text);
    await expect(fs.readTextFile("/home/tester/big.txt")).resolves.toBe(text);
  });

  it("watches: listens before the watch starts, hands each change to the callback, stops cleanly", async () => {
    fake.files.mkdir("/home/tester/inbox");
    const seen: WatchEvent[] = [];
    const stop = await fs.watch("/home/tester/inbox", (e) => seen.push(e), { delayMs: 2000, recursive: true });

    const [listenCall, watchCall] = fake.calls.filter((c) => c.cmd === "plugin:event|listen" || c.cmd === "plugin:fs|watch");
    expect(listenCall.cmd).toBe("plugin:event|listen");
    expect(watchCall.args).toEqual({
      paths: ["/home/tester/inbox"],
      recursive: true,
      delayMs: 2000,
      event: listenCall.args!.event,
    });
    expect(String(listenCall.args!.event)).toMatch(/^[A-Za-z0-9\-/:_]+$/);

    fake.files.write("/home/tester/inbox/a.pdf", "x");
    fake.files.write("/home/tester/inbox/a.pdf", "y");
    fake.files.remove("/home/tester/inbox/a.pdf");
    expect(seen).toEqual([
      { type: "create", paths: ["/home/tester/inbox/a.pdf"] },
      { type: "modify", paths: ["/home/tester/inbox/a.pdf"] },
      { type: "remove", paths: ["/home/tester/inbox/a.pdf"] },
    ]);

    stop();
    stop();
    await Promise.resolve();
    expect(fake.callsTo("plugin:fs|unwatch")).toHaveLength(1);
    expect(fake.files.watches).toHaveLength(0);
    fake.files.write("/home/tester/inbox/b.pdf", "z");
    expect(seen).toHaveLength(3);
  });

  it("a watch that cannot start leaves no listener behind", async () => {
    await expect(fs.watch(["/missing"], () => {})).rejects.toBe("failed to watch /missing: No such file or directory");
    const event = String(fake.callsTo("plugin:event|listen")[0]!.event);
    expect(fake.listenerCount(event)).toBe(0);
  });

  it("path helpers go to the native side with their arguments", async () => {
    await expect(path.join("/a", "b/../c", "d/")).resolves.toBe("/a/c/d");
    await expect(path.basename("/a/b.txt", ".txt")).resolves.toBe("b");
    await expect(path.extname("/a/.bashrc")).resolves.toBe("");
    await expect(path.dirname("/a/b")).resolves.toBe("/a");
    await expect(path.isAbsolute("a/b")).resolves.toBe(false);
    await expect(path.normalize("/a//./b/..")).resolves.toBe("/a");
    await expect(path.resolve("/x", "y", "../z")).resolves.toBe("/x/z");
    expect(fake.callsTo("plugin:path|join")).toEqual([{ paths: ["/a", "b/../c", "d/"] }]);
    expect(fake.callsTo("plugin:path|basename")).toEqual([{ path: "/a/b.txt", ext: ".txt" }]);
  });
});

describe("platformFetch", () => {
  let fake: FakePlatform;

  beforeEach(() => {
    fake = createFakePlatform().install();
  });
  afterEach(() => {
    fake.uninstall();
  });

  it("sends method, header pairs and body bytes; answers a Response streaming the pieces", async () => {
    fake.http.route("https://api.example.com/v1/messages", {
      status: 201,
      headers: { "Content-Type": "text/event-stream", "X-Request-Id": "r1" },
      body: ["data: 1\n\n", "data: 2\n\n"],
      url: "https://api.example.com/v1/messages?final",
    });
    const res = await platformFetch("https://api.example.com/v1/messages", {
      method: "post",
      headers: [["Authorization", "Bearer k"], ["X-Dup", "1"], ["X-Dup", "2"]],
      body: "{\"q\":\"你好\"}",
      connectTimeoutMs: 5000,
    });

    const [create] = fake.callsTo("plugin:http|fetch");
    expect(create).toEqual({
      clientConfig: {
        method: "POST",
        url: "https://api.example.com/v1/messages",
        headers: [["Authorization", "Bearer k"], ["X-Dup", "1"], ["X-Dup", "2"]],
        data: new TextEncoder().encode("{\"q\":\"你好\"}"),
        maxRedirections: null,
        connectTimeout: 5000,
      },
    });
    expect(res.status).toBe(201);
    expect(res.ok).toBe(true);
    expect(res.statusText).toBe("Created");
    expect(res.url).toBe("https://api.example.com/v1/messages?final");
    expect(res.headers.get("x-request-id")).toBe("r1");

    const reader = res.body!.getReader();
    const decoder = new TextDecoder();
    const first = await reader.read();
    expect(decoder.decode(first.value)).toBe("data: 1\n\n");
    const second = await reader.read();
    expect(decoder.decode(second.value)).toBe("data: 2\n\n");
    expect((await reader.read()).done).toBe(true);
    expect(fake.http.cancelled).toEqual([]);
  });

  it("a record of headers and byte bodies; text() and json() read the whole body", async () => {
    fake.http.route(/\/models$/, (req) => ({ body: JSON.stringify({ got: req.headers, bytes: [...(req.body ?? [])] }) }));
    const res = await platformFetch("http://10.0.0.2:8080/models", {
      headers: { "x-a": "1" },
      body: Uint8Array.from([0, 255]),
    });
    await expect(res.json()).resolves.toEqual({ got: [["x-a", "1"]], bytes: [0, 255] });
  });

  it("bodies cross as bytes going out and as pieces of bytes coming back: every byte value, a body of megabytes in pieces", async () => {
    const all = Uint8Array.from({ length: 256 }, (_, i) => i);
    const big = Uint8Array.from({ length: 3 * 1024 * 1024 + 7 }, (_, i) => (i * 31 + (i >> 9)) & 255);
    fake.http.route(/\/echo$/, (req) => ({ body: [req.body!, big.subarray(0, 1 << 20), big.subarray(1 << 20)] }));
    const res = await platformFetch("https://a.example/echo", { method: "POST", body: all });
    const [create] = fake.callsTo("plugin:http|fetch") as { clientConfig: Record<string, unknown> }[];
    expect(create.clientConfig.data).toEqual(all);
    const got = new Uint8Array(await res.arrayBuffer());
    expect(got.length).toBe(256 + big.length);
    expect(got.subarray(0, 256)).toEqual(all);
    expect(Buffer.from(got.subarray(256)).equals(Buffer.from(big))).toBe(true);
    for (const args of fake.callsTo("plugin:http|fetch_read_body")) expect(args).toMatchObject({ bytes: true });
  });

  it("a piece that is not bytes errors the stream and cancels the body", async () => {
    fake.http.route("https://a.example/garbled", { body: ["ok"] });
    const res = await platformFetch("https://a.example/garbled");
    fake.handle("plugin:http|fetch_read_body", "not bytes");
    await expect(res.text()).rejects.toThrow("command plugin:http|fetch_read_body did not answer bytes");
    expect(fake.callsTo("plugin:http|fetch_cancel_body")).toHaveLength(1);
  });

  it.each([204, 101])("a %i answers no body, keeps its status and frees the native body", async (status) => {
    fake.http.route("https://a.example/empty", { status });
    const res = await platformFetch("https://a.example/empty");
    expect(res.status).toBe(status);
    expect(res.ok).toBe(status === 204);
    expect(res.body).toBeNull();
    expect(fake.http.cancelled).toHaveLength(1);
  });

  it("failures are Errors with the native text", async () => {
    await expect(platformFetch("ftp://a.example/x")).rejects.toThrow(
      new Error("url not allowed on the configured scope: ftp://a.example/x"),
    );
    await expect(platformFetch("https://nowhere.example/")).rejects.toThrow(
      "error sending request for url (https://nowhere.example/): no route in the fake",
    );
  });

  it("an abort before, during the send, or while the body streams cancels with \"Request cancelled\"", async () => {
    const before = new AbortController();
    before.abort();
    await expect(platformFetch("https://a.example/", { signal: before.signal })).rejects.toThrow("Request cancelled");
    expect(fake.callsTo("plugin:http|fetch")).toHaveLength(0);

    let answer: () => void = () => {};
    fake.http.route("https://a.example/slow-head", () => new Promise((resolve) => (answer = () => resolve({ body: "late" }))));
    const during = new AbortController();
    const pending = platformFetch("https://a.example/slow-head", { signal: during.signal });
    await new Promise((resolve) => setTimeout(resolve, 0));
    during.abort();
    await expect(pending).rejects.toThrow("Request cancelled");
    answer();
    const requestRid = fake.http.requests.at(-1)!.rid;
    expect(fake.http.cancelled).toContain(requestRid);

    fake.http.route("https://a.example/stream", { body: ["first", new Promise<string>(() => {})] });
    const streaming = new AbortController();
    const res = await platformFetch("https://a.example/stream", { signal: streaming.signal });
    const reader = res.body!.getReader();
    expect(new TextDecoder().decode((await reader.read()).value)).toBe("first");
    const next = reader.read();
    streaming.abort();
    await expect(next).rejects.toThrow("Request cancelled");
    expect(fake.callsTo("plugin:http|fetch_cancel_body")).toHaveLength(1);
  });

  it("a head that does not come within headerTimeoutMs cancels the request with the time it waited", async () => {
    vi.useFakeTimers();
    try {
      fake.http.route("https://a.example/silent", () => new Promise(() => {}));
      const outcome = platformFetch("https://a.example/silent", { headerTimeoutMs: 120_000 }).catch((e: Error) => e.message);
      await vi.advanceTimersByTimeAsync(119_999);
      expect(fake.http.cancelled).toHaveLength(0);
      await vi.advanceTimersByTimeAsync(1);
      expect(await outcome).toBe("Request timed out after 120s waiting for response headers");
      expect(fake.http.cancelled).toEqual([fake.http.requests.at(-1)!.rid]);
    } finally {
      vi.useRealTimers();
    }
  });

  it("a failed body read errors the stream and cancels the body", async () => {
    fake.http.route("https://a.example/broken", { body: ["ok"] });
    const res = await platformFetch("https://a.example/broken");
    fake.fail("plugin:http|fetch_read_body", "error reading response body: connection reset");
    await expect(res.text()).rejects.toThrow("error reading response body: connection reset");
    expect(fake.callsTo("plugin:http|fetch_cancel_body")).toHaveLength(1);
  });
});
