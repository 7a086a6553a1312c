import { strFromU8, unzipSync } from "fflate";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { useChatStore } from "../../../conversations/chatStore";
import type { ChatMessage, Conversation } from "../../../conversations/records";
import { usePermissionStore } from "../../../agent/tools/permissionStore";
import { useSettingsStore } from "../../../settings";
import type { FakeSecretStore } from "../../../settings/testing";
import { createLogger, localDay } from "../../../base/logger";
import { setUpSettingsTest, tearDownSettingsTest } from "../testing";
import { buildDiagnosticBundle, saveDiagnosticBundle, zipBundle } from "./diagnosticBundle";
import { SECRET_MARKER, useMcpStore } from "../../../mcp";
import { useScheduleStore } from "../../../automation";
import { useDiagnosticStore } from "./diagnosticStore";
import { Scrubber } from "./scrub";

let secrets: FakeSecretStore;
const APP_DATA = "/home/tester/Library/Application Support/ai.tarvolen.desktop";
const NOW = new Date(2026, 0, 5, 9, 7).getTime();
const SK = "sk-proj-abcdefghijklmnopqrstuvwx";
const json = (files: Map<string, string>, name: string) => JSON.parse(files.get(name)!);

const conversation = (id: string, messages: ChatMessage[]): Conversation => ({
  id,
  title: "Fix the build",
  createdAt: 1,
  updatedAt: 2,
  workspacePath: null,
  messages,
  status: "idle",
});

function openConversation(id: string, messages: ChatMessage[]) {
  useChatStore.setState({
    activeConversationId: id,
    conversations: { [id]: conversation(id, messages) },
    conversationIndex: { [id]: { id, title: "Fix the build", createdAt: 1, updatedAt: 2, messageCount: messages.length, workspacePath: null } },
  });
}

const MESSAGES: ChatMessage[] = [
  {
    id: "m1",
    role: "user",
    timestamp: 10,
    content: [
      { type: "text", text: `deploy with ${SK}` },
      { type: "image", source: { type: "base64", media_type: "image/png", data: "A".repeat(4096) } },
      { type: "document", source: { type: "base64", media_type: "application/pdf", data: "A".repeat(200) } },
    ],
  },
  {
    id: "m2",
    role: "assistant",
    timestamp: 11,
    content: "done",
    thinking: "hmm",
    toolCalls: [
      {
        id: "t1",
        name: "run_command",
        input: { command: "curl", headers: { Authorization: "Bearer abc" } },
        result: "sent Authorization: Bearer abcdefghijklmnop0123",
        isExecuting: undefined as unknown as boolean,
        hidden: true,
      },
    ],
  },
];

beforeEach(() => {
  secrets = setUpSettingsTest();
  secrets.fake.files.mkdir(APP_DATA);
  useChatStore.setState({ activeConversationId: null, conversations: {}, conversationIndex: {} });
  useDiagnosticStore.setState({ results: {}, lastCheckedAt: null, includeRawText: false });
});
afterEach(() => {
  useScheduleStore.setState({ tasks: {} });
  tearDownSettingsTest(secrets);
});

describe("scrubbing", () => {
  it.each<[string, unknown, unknown]>([
    ["token-count settings survive", { maxTokens: 4096, contextWindowSize: 1e5, tokenizer: "cl100k" }, { maxTokens: 4096, contextWindowSize: 1e5, tokenizer: "cl100k" }],
    ["secret-named keys go, whatever their value", { accessToken: "x", nested: { client_secret: 1, API_KEY: null } }, { accessToken: "[REDACTED]", nested: { client_secret: "[REDACTED]", API_KEY: "[REDACTED]" } }],
    ["an OpenAI-style key inside text", `key=${SK} ok`, "key=[REDACTED] ok"],
    ["a short sk- word stays", "sk-short", "sk-short"],
    ["a Bearer credential", ["bearer   abcdefghijklmnop.+/="], ["[REDACTED]"]],
    ["a JSON Web Token", "jwt eyJhbGciOi.eyJzdWIiOiIx.c2lnbmF0dXJl end", "jwt [REDACTED] end"],
    ["GitHub and Google keys", `ghp_${"a".repeat(36)} AIza${"B".repeat(35)}`, "[REDACTED] [REDACTED]"],
  ])("%s", (_case, input, expected) => {
    expect(new Scrubber().value(input)).toEqual(expected);
  });

  it("marks a cycle and counts what it replaced", () => {
    const loop: Record<string, unknown> = { password: "p", note: `use ${SK}` };
    loop.self = loop;
    const scrubber = new Scrubber();
    expect(scrubber.value(loop)).toEqual({ password: "[REDACTED]", note: "use [REDACTED]", self: "[circular]" });
    expect(scrubber.count).toBe(2);
  });
});

describe("bundle", () => {
  it("without an active conversation: global name, no conversation files, scrubbed settings and a README of every file", async () => {
    useSettingsStore.getState().updateProvider("openai", { enabled: true, apiKey: SK, statusMessage: `failed for ${SK}` });
    usePermissionStore.setState({ sessionGrants: { "/w": { path: "/w", grantedAt: 1, expiresAt: null, capabilities: ["write"], duration: "session" } } });
    localStorage.setItem("tarvolen-triggers", "{not json");
    const bundle = await buildDiagnosticBundle(false, NOW);

    expect(bundle.fileName).toBe("tarvolen-diagnostic-global-2026-01-05-09-07.zip");
    expect(bundle.files.has("conversation/messages.jsonl")).toBe(false);
    expect(bundle.files.has("conversation/index-entry.json")).toBe(false);
    expect([...bundle.files.keys()].at(-1)).toBe("README.txt");
    expect(JSON.stringify([...bundle.files.values()])).not.toContain(SK);

    expect(json(bundle.files, "meta.json")).toEqual({
      schemaVersion: 1,
      generatedAt: NOW,
      appVersion: "0.1.2",
      bundleId: "ai.tarvolen.desktop",
      os: "linux",
      options: { includeRawText: false },
    });
    expect(json(bundle.files, "diagnostic-snapshot.json")).toMatchObject({ takenAt: NOW, overall: "no-data", results: [] });
    const openai = json(bundle.files, "settings/providers.json").find((p: { id: string }) => p.id === "openai");
    expect(openai).toMatchObject({ apiKey: "[REDACTED]", statusMessage: "failed for [REDACTED]", enabled: true });
    expect(Object.keys(json(bundle.files, "settings/settings.json"))).toContain("maxOutputTokens");
    expect(json(bundle.files, "settings/settings.json")).not.toHaveProperty("providers");
    expect(json(bundle.files, "permissions/capabilities.json")).toEqual({
      note: "capabilities file not readable from app process — see GitHub for current config",
    });
    expect(json(bundle.files, "permissions/grants.json").sessionGrants["/w"].capabilities).toEqual(["write"]);
    expect(json(bundle.files, "stores/versions.json")).toMatchObject({
      "tarvolen-settings": expect.any(Number),
      "tarvolen-triggers": "parse-error",
      "tarvolen-mcp-store": "missing",
    });
    expect(json(bundle.files, "schedule/summary.json")).toEqual({ taskCount: 0, tasks: [] });
    expect(json(bundle.files, "mcp/servers.json")).toEqual([]);

    const readme = bundle.files.get("README.txt")!;
    expect(readme.startsWith("塔沃AI诊断包 / Tarvolen AI Diagnostic Bundle\n\n生成时间 / Generated: 2026-01-05T")).toBe(true);
    expect(readme).toContain(`─── 隐私 / Privacy ${"─".repeat(35)}\n\n消息原文 / Raw message text: 已脱敏 SCRUBBED\n`);
    const listed = readme.split(`─── 包内文件 / Files ${"─".repeat(33)}\n\n`)[1].split("\n\n")[0].split("\n").map((l) => l.trim());
    expect(listed).toEqual([...bundle.files.keys()].sort());
    expect(readme.endsWith("Only share this bundle with trusted recipients.\n")).toBe(true);
  });

  it("reduces the active conversation's texts to their lengths and its attachments to their sizes", async () => {
    openConversation("abcdef1234567890", MESSAGES);
    const bundle = await buildDiagnosticBundle(false, NOW);
    expect(bundle.fileName).toBe("tarvolen-diagnostic-abcdef12-2026-01-05-09-07.zip");
    const [user, assistant] = bundle.files.get("conversation/messages.jsonl")!.split("\n").map((l) => JSON.parse(l));
    expect(user).toEqual({
      id: "m1",
      role: "user",
      timestamp: 10,
      content: [
        { type: "text", text: `[text: ${`deploy with ${SK}`.length} chars]` },
        { type: "text", text: "[image: 3.0KB png]" },
        { type: "text", text: "[document: 150B pdf]" },
      ],
    });
    expect(assistant).toEqual({
      id: "m2",
      role: "assistant",
      timestamp: 11,
      content: "[text: 4 chars]",
      thinking: "[text: 3 chars]",
      toolCalls: [
        {
          id: "t1",
          name: "run_command",
          input: { command: "curl", headers: { Authorization: "[REDACTED]" } },
          isExecuting: false,
          result: "sent Authorization: [REDACTED]",
          hidden: true,
        },
      ],
    });
    expect(json(bundle.files, "conversation/index-entry.json")).toMatchObject({ id: "abcdef1234567890", messageCount: 2 });
    // Two messages left out, one header key and one Bearer run replaced.
    expect(bundle.scrubbed).toBe(4);
  });

  it("keeps message texts, scrubbed, when raw text is asked for", async () => {
    openConversation("c1", MESSAGES);
    const bundle = await buildDiagnosticBundle(true, NOW);
    const [user] = bundle.files.get("conversation/messages.jsonl")!.split("\n").map((l) => JSON.parse(l));
    expect(user.content[0]).toEqual({ type: "text", text: "deploy with [REDACTED]" });
    expect(bundle.files.get("README.txt")).toContain("消息原文 / Raw message text: 已包含 INCLUDED");
  });

  it("takes the recent log entries and the last 500 lines of today's and yesterday's files, scrubbed", async () => {
    createLogger("diagTest").warn("calling with", { apiKey: "k", url: `https://x?key=${SK}` });
    const logs = `${APP_DATA}/logs`;
    secrets.fake.files.mkdir(logs);
    const lines = Array.from({ length: 600 }, (_, i) => `line ${i}`);
    secrets.fake.files.write(`${logs}/${localDay(NOW)}.log`, `${lines.join("\n")}\n${SK}\n`);
    const bundle = await buildDiagnosticBundle(false, NOW);

    const today = bundle.files.get(`logs/${localDay(NOW)}.log`)!.split("\n");
    expect(today).toHaveLength(500);
    expect(today.at(-1)).toBe("[REDACTED]");
    expect(bundle.files.has(`logs/${localDay(NOW - 86_400_000)}.log`)).toBe(false);
    const entry = bundle.files
      .get("logs/runtime.jsonl")!
      .split("\n")
      .map((l) => JSON.parse(l))
      .find((e) => e.module === "diagTest");
    expect(entry.data).toEqual({ apiKey: "[REDACTED]", url: "https://x?key=[REDACTED]" });
  });

  it("summarises MCP servers and scheduled tasks from their modules", async () => {
    useMcpStore.setState({
      servers: {
        web: {
          config: { name: "web", enabled: true, transport: "http", url: "https://mcp.example", headers: { Authorization: SECRET_MARKER, "X-Api-Key": SECRET_MARKER } },
          status: "connected",
          tools: [{ name: "a" }],
        },
      },
    });
    useScheduleStore.setState({
      tasks: {
        s1: {
          id: "s1",
          name: "Digest",
          prompt: "p",
          schedule: { frequency: "manual" },
          status: "active",
          skillName: "digest",
          createdAt: 1,
          updatedAt: 1,
          nextRunAt: 5,
          runs: [],
          totalRuns: 0,
        },
      },
    });
    const bundle = await buildDiagnosticBundle(false, NOW);
    expect(json(bundle.files, "mcp/servers.json")).toEqual([
      {
        name: "web",
        transport: "http",
        url: "https://mcp.example",
        enabled: true,
        headers: { Authorization: "[REDACTED]", "X-Api-Key": SECRET_MARKER },
        status: "connected",
        toolCount: 1,
      },
    ]);
    expect(json(bundle.files, "schedule/summary.json")).toEqual({
      taskCount: 1,
      tasks: [{ id: "s1", status: "active", skillName: "digest", lastRunAt: null, nextRunAt: 5 }],
    });
  });

  it("saves a ZIP archive of every file in the Downloads folder", async () => {
    const saved = await saveDiagnosticBundle(false);
    const folder = "/home/tester/Downloads/Tarvolen-Diagnostic";
    expect(saved.path).toBe(`${folder}/${saved.fileName}`);
    expect(saved.fileName).toMatch(/^tarvolen-diagnostic-global-\d{4}(-\d{2}){4}\.zip$/);
    const archive = unzipSync(secrets.fake.files.readBytes(saved.path)!);
    expect(Object.keys(archive)).toEqual(saved.files);
    expect(saved.size).toBe(secrets.fake.files.readBytes(saved.path)!.length);
    expect(strFromU8(archive["README.txt"]!)).toContain("  settings/providers.json\n");
  });

  it("compresses texts as UTF-8", () => {
    const archive = unzipSync(zipBundle(new Map([["a.txt", "诊断 ✓"]])));
    expect(strFromU8(archive["a.txt"]!)).toBe("诊断 ✓");
  });
});
