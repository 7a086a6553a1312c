import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { pathHash, snapshotFile, type SnapshotEntry } from "../outputSnapshots";
import type { ChatMessage, Conversation } from "../records";
import { appDataFor, installDisk, type Disk } from "../testing";
import { bytesToBase64 } from "../../platform";
import {
  buildShareBundle,
  redactText,
  redactValue,
  serializeShareBundle,
  SHARE_FILE_LIMIT,
  unredactedAttachments,
  withoutUnredactedAttachments,
} from "./shareBundle";

const HOME = "/home/tester";
const outputsOf = (id: string) => `${appDataFor(HOME)}/conversations/${id}/outputs`;

let disk: Disk;
let conv = 0;
let id: string;

beforeEach(() => {
  disk = installDisk(HOME);
  id = `share-${++conv}`;
});

afterEach(() => disk.uninstall());

const conversation = (messages: ChatMessage[], title = "Plan"): Conversation => ({
  id,
  title,
  createdAt: 1,
  updatedAt: 2,
  workspacePath: "/w",
  messages,
  status: "idle",
});

const message = (mid: string, content: ChatMessage["content"], extra: Partial<ChatMessage> = {}): ChatMessage => ({
  id: mid,
  role: "assistant",
  content,
  timestamp: 1,
  ...extra,
});

/** Puts a manifest entry (and its copy, when given) in place as a snapshot would have. */
function seedSnapshot(originalPath: string, fields: Partial<SnapshotEntry>, bytes?: Uint8Array): SnapshotEntry {
  const name = originalPath.slice(originalPath.lastIndexOf("/") + 1);
  const rel = bytes ? `files/${pathHash(originalPath)}/${name}` : "";
  if (bytes) disk.fake.files.write(`${outputsOf(id)}/${rel}`, bytes);
  const entry: SnapshotEntry = {
    originalPath,
    basename: name,
    snapshotRelPath: rel,
    size: bytes?.length ?? 0,
    originalMtime: 0,
    snapshottedAt: 0,
    source: "tool-output",
    refId: "c",
    refKind: "write_file",
    ...fields,
  };
  return entry;
}

function writeManifest(entries: SnapshotEntry[]): void {
  disk.put(
    `${outputsOf(id)}/manifest.json`,
    JSON.stringify({ version: 1, entries: Object.fromEntries(entries.map((e) => [e.originalPath, e])) }),
  );
}

describe("redactText", () => {
  const tokens = {
    anthropic: `sk-ant-api03-${"A".repeat(24)}`,
    openai: `sk-proj-${"b".repeat(24)}`,
    google: `AIza${"c".repeat(35)}`,
    aws: "AKIAIOSFODNN7EXAMPLE",
    github: `ghp_${"d".repeat(36)}`,
    slack: "xoxb-1234567890-abcdef",
    jwt: "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U",
  };

  it.each([
    ["an Anthropic key", `key ${tokens.anthropic} end`, "key [REDACTED:anthropic-key] end", 1],
    ["an OpenAI key", `key=${tokens.openai}`, "key=[REDACTED:openai-key]", 1],
    ["a Google key", tokens.google, "[REDACTED:google-api-key]", 1],
    ["an AWS key id", `id ${tokens.aws}`, "id [REDACTED:aws-access-key]", 1],
    ["a GitHub token", tokens.github, "[REDACTED:github-token]", 1],
    ["a Slack token", tokens.slack, "[REDACTED:slack-token]", 1],
    ["a JSON web token", `t=${tokens.jwt}`, "t=[REDACTED:jwt]", 1],
    ["a bearer header", "Authorization: Bearer abcdefghij0123456789", "Authorization: Bearer [REDACTED:bearer]", 1],
    ["a bearer header of any case", "authorization:bearer  abcdefghij0123456789.x", "authorization:bearer  [REDACTED:bearer]", 1],
    ["a macOS home path", "open /Users/someone/x.txt", "open ~/x.txt", 1],
    ["a Linux home path", "/home/dev.user/a/b", "~/a/b", 1],
    ["a Windows home path", "C:\\Users\\Bob\\Desktop\\a.txt", "~\\Desktop\\a.txt", 1],
    ["a home path with nothing after the name", "cd /Users/someone", "cd /Users/someone", 0],
    ["a key and a home path together", `use ${tokens.openai} in /Users/someone/x.txt`, "use [REDACTED:openai-key] in ~/x.txt", 2],
    ["a key too short to be one", "sk-short", "sk-short", 0],
    ["empty text", "", "", 0],
  ])("%s", (_name, input, output, count) => {
    expect(redactText(input)).toEqual({ text: output, count });
  });

  it("takes a private key block up to the END line of its own kind", () => {
    const block = "-----BEGIN RSA PRIVATE KEY-----\nMIIB\n-----END RSA PRIVATE KEY-----";
    const text = `a\n${block}\nb\n-----END EC PRIVATE KEY-----`;
    expect(redactText(text)).toEqual({ text: "a\n[REDACTED:private-key-block]\nb\n-----END EC PRIVATE KEY-----", count: 1 });
    expect(redactText("-----BEGIN PRIVATE KEY-----\nx\n-----END RSA PRIVATE KEY-----").count).toBe(0);
  });

  it("runs the Anthropic pattern before the OpenAI one, so one key counts once", () => {
    expect(redactText(tokens.anthropic)).toEqual({ text: "[REDACTED:anthropic-key]", count: 1 });
  });
});

describe("redactValue", () => {
  it("redacts every string in a structure, keeps keys and other values, and skips huge strings", () => {
    const huge = `/Users/someone/${"x".repeat(100_000)}`;
    const { value, count } = redactValue({ "/Users/a/k": ["/Users/a/x", 3, null, true, { deep: "/home/b/y" }], huge });
    expect(value).toEqual({ "/Users/a/k": ["~/x", 3, null, true, { deep: "~/y" }], huge });
    expect(count).toBe(2);
  });
});

describe("buildShareBundle", () => {
  it("copies the messages made shareable, counts what it redacted, and leaves system notes out", async () => {
    const key = `sk-${"k".repeat(30)}`;
    const messages: ChatMessage[] = [
      message("u1", `my key is ${key}, file /Users/me/a.txt`, { role: "user" }),
      message("n1", "任务被中断", { isSystem: true }),
      message("a1", [{ type: "text", text: "see /home/me/out/r.md" }], {
        isStreaming: true,
        thinking: `thinking about ${key}`,
        toolCalls: [
          { id: "t1", name: "run_command", input: { command: `curl -H 'Authorization: Bearer ${"z".repeat(20)}'` }, isExecuting: true, result: "ok /home/me/x" },
          { id: "t2", name: "mcp__x", input: {}, isExecuting: false, result: { nested: "/home/me/y" } as unknown as string },
        ],
        toolCallsForContext: [{ name: "run_command", input: { command: key }, result: "" }],
        executionSteps: [{ id: "s", type: "command", label: "l", status: "completed", toolName: "run_command", detailBlocks: [{ id: "d", title: "t", type: "code", content: key }] }],
      }),
    ];
    const bundle = await buildShareBundle(conversation(messages, "Plan for /Users/me/x"));
    expect(bundle.messages.map((m) => m.id)).toEqual(["u1", "a1"]);
    const [user, answer] = bundle.messages;
    expect(user.content).toBe("my key is [REDACTED:openai-key], file ~/a.txt");
    expect(answer.content).toEqual([{ type: "text", text: "see ~/out/r.md" }]);
    expect(answer.isStreaming).toBe(false);
    expect(answer.thinking).toBe("thinking about [REDACTED:openai-key]");
    expect(answer.toolCalls?.[0]).toMatchObject({ isExecuting: false, input: { command: "curl -H 'Authorization: Bearer [REDACTED:bearer]'" }, result: "ok ~/x" });
    expect(answer.toolCalls?.[1].result).toEqual({ nested: "~/y" });
    expect(answer.toolCallsForContext?.[0].input).toEqual({ command: "[REDACTED:openai-key]" });
    expect(answer.executionSteps?.[0].detailBlocks?.[0].content).toBe("[REDACTED:openai-key]");
    // The title is redacted but not counted.
    expect(bundle.conversation).toEqual({ id, title: "Plan for ~/x", createdAt: 1, updatedAt: 2 });
    expect(bundle.stats.redactionCount).toBe(9);
    // The source conversation is left as it was.
    expect(messages[0].content).toContain(key);
  });

  it("writes its fields in order and its size as the length of its compact JSON", async () => {
    const bundle = await buildShareBundle(conversation([message("a", "hi")]));
    expect(Object.keys(bundle)).toEqual(["schema", "conversation", "messages", "attachments", "stats"]);
    expect(bundle.schema).toEqual({ tarvolenShareVersion: 1, tier: "standard", exportedAt: expect.any(Number) });
    const text = serializeShareBundle(bundle);
    const zeroed = serializeShareBundle({ ...bundle, stats: { ...bundle.stats, sizeBytes: 0 } });
    expect(bundle.stats.sizeBytes).toBe(zeroed.length);
    expect(JSON.parse(text)).toEqual(bundle);
  });

  it("embeds snapshot files up to 5 MiB each and 50 MiB in all, and says why each other one is left out", async () => {
    const fill = (size: number) => new Uint8Array(size).fill(97);
    const entries = [
      seedSnapshot("/Users/me/upload.png", { source: "user-upload" }, fill(3)),
      seedSnapshot("/w/huge.bin", { skipReason: "oversized", size: 6e9 }),
      seedSnapshot("/w/lost.docx", { snapshotRelPath: "files/x/lost.docx", size: 4 }),
      seedSnapshot("/w/escape.txt", { snapshotRelPath: "../messages.jsonl", size: 4 }),
      seedSnapshot("/w/exact.pdf", {}, fill(SHARE_FILE_LIMIT)),
      seedSnapshot("/w/over.txt", {}, fill(SHARE_FILE_LIMIT + 1)),
      ...Array.from({ length: 9 }, (_, i) => seedSnapshot(`/w/f${i}.csv`, {}, fill(SHARE_FILE_LIMIT))),
      seedSnapshot("/w/last.md", {}, fill(1)),
    ];
    disk.put(`${appDataFor(HOME)}/conversations/${id}/messages.jsonl`, "priv");
    writeManifest(entries);

    const bundle = await buildShareBundle(conversation([]));
    const reasons = Object.fromEntries(Object.entries(bundle.attachments).map(([key, a]) => [key, a.skipReason ?? a.mediaType]));
    expect(reasons).toEqual({
      "~/upload.png": "user-upload-excluded",
      "/w/huge.bin": "snapshot-unavailable",
      "/w/exact.pdf": "application/pdf",
      "/w/over.txt": "oversized",
      ...Object.fromEntries(Array.from({ length: 9 }, (_, i) => [`/w/f${i}.csv`, "text/csv"])),
      "/w/last.md": "budget-exceeded",
      "/w/lost.docx": "missing",
      "/w/escape.txt": "missing",
    });
    expect(Object.keys(bundle.attachments["/w/exact.pdf"])).toEqual(["basename", "originalPath", "source", "sizeBytes", "mediaType", "data"]);
    expect(bundle.attachments["~/upload.png"]).toEqual({ basename: "upload.png", originalPath: "~/upload.png", source: "user-upload", sizeBytes: 3, skipReason: "user-upload-excluded" });
    expect(atob(bundle.attachments["/w/f0.csv"].data!).length).toBe(SHARE_FILE_LIMIT);
    expect(bundle.stats).toMatchObject({ attachmentCount: 16, embeddedCount: 10, redactionCount: 0 });
  });

  it("embeds a produced image in its message, empties an uploaded one, and hides both paths", async () => {
    disk.put("/w/chart.png", "PNG!");
    await snapshotFile(id, "/w/chart.png", { source: "tool-output", refId: "t", refKind: "generate_image" });
    const image = (filePath?: string) => ({ type: "image" as const, source: { type: "base64" as const, media_type: "image/png", data: "old" }, ...(filePath && { filePath }) });
    const bundle = await buildShareBundle(
      conversation([
        message("u", [image("/home/me/photo.png"), image()], { role: "user" }),
        message("a", [image("/w/chart.png")]),
      ]),
    );
    expect(bundle.messages[0].content).toEqual([
      { type: "image", source: { type: "base64", media_type: "image/png", data: "" }, filePath: "~/photo.png" },
      { type: "image", source: { type: "base64", media_type: "image/png", data: "" } },
    ]);
    expect(bundle.messages[1].content).toEqual([{ type: "image", source: { type: "base64", media_type: "image/png", data: btoa("PNG!") }, filePath: "/w/chart.png" }]);
    expect(bundle.stats.redactionCount).toBe(0);
  });
});

describe("embedded files in a share bundle", () => {
  const key = `sk-ant-api03-${"Q".repeat(30)}`;
  const utf8 = (text: string) => new TextEncoder().encode(text);
  const decoded = (data: string | undefined) => new TextDecoder().decode(Uint8Array.from(atob(data ?? ""), (c) => c.charCodeAt(0)));

  it.each([
    ["a text file holding a key", "/w/notes.txt", utf8(`token=${key}\n`), `token=[REDACTED:anthropic-key]\n`, 1],
    ["a JSON file holding a key and a home path", "/w/config.json", utf8(`{"k":"${key}","p":"/home/me/x"}`), `{"k":"[REDACTED:anthropic-key]","p":"~/x"}`, 2],
    ["a text file in another script", "/w/说明.md", utf8("密钥不在这里"), "密钥不在这里", 0],
  ])("embeds %s redacted and counts what was hidden", async (_name, path, bytes, text, count) => {
    writeManifest([seedSnapshot(path, {}, bytes)]);
    const bundle = await buildShareBundle(conversation([]));
    const attachment = bundle.attachments[path];
    expect(decoded(attachment.data)).toBe(text);
    expect(bundle.stats.redactionCount).toBe(count);
    expect(serializeShareBundle(bundle)).not.toContain(btoa(`token=${key}`).slice(0, 20));
    expect(unredactedAttachments(bundle)).toEqual([]);
  });

  it("marks a binary file as not checked, keeps the mark out of the file, and can leave such files out", async () => {
    const binary = Uint8Array.from([0x89, 0x50, 0x4e, 0x47, 0, 0xff, ...utf8(key)]);
    writeManifest([seedSnapshot("/w/chart.png", {}, binary), seedSnapshot("/w/a.txt", {}, utf8("plain"))]);
    const bundle = await buildShareBundle(conversation([]));
    expect(unredactedAttachments(bundle).map((a) => a.basename)).toEqual(["chart.png"]);
    expect(JSON.parse(serializeShareBundle(bundle)).attachments["/w/chart.png"]).not.toHaveProperty("unredacted");

    const trimmed = withoutUnredactedAttachments(bundle);
    expect(trimmed.attachments["/w/chart.png"]).toEqual({ basename: "chart.png", originalPath: "/w/chart.png", source: "tool-output", sizeBytes: binary.length, skipReason: "not-redactable" });
    expect(decoded(trimmed.attachments["/w/a.txt"].data)).toBe("plain");
    expect(trimmed.stats).toMatchObject({ attachmentCount: 2, embeddedCount: 1 });
    expect(trimmed.stats.sizeBytes).toBe(serializeShareBundle({ ...trimmed, stats: { ...trimmed.stats, sizeBytes: 0 } }).length);
    expect(serializeShareBundle(trimmed)).not.toContain(bytesToBase64(binary));
  });
});
