import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  cleanupConversationOutputs,
  installSharedAttachments,
  listSnapshots,
  pathHash,
  readSnapshotBytes,
  resolveFileSource,
  snapshotFile,
  snapshotToolOutputs,
  SNAPSHOT_SIZE_LIMIT,
  type SnapshotEntry,
} from "./outputSnapshots";
import { appDataFor, installDisk, type Disk } from "./testing";

const HOME = "/home/tester";
const outputsOf = (id: string) => `${appDataFor()}/conversations/${id}/outputs`;
const manifestOf = (id: string) => JSON.parse(disk.read(`${outputsOf(id)}/manifest.json`) ?? "null");
const TOOL = { source: "tool-output", refId: "call-1", refKind: "write_file" };

let disk: Disk;
let conv = 0;
/** A fresh conversation id per test: manifests stay cached for the module's life, as in a run. */
let id: string;

beforeEach(() => {
  disk = installDisk(HOME);
  id = `conv-${++conv}`;
});

afterEach(() => {
  disk.uninstall();
  vi.restoreAllMocks();
});

describe("pathHash", () => {
  it.each([
    ["abc", "3772q330"],
    // 5381 untouched, then the length 0, padded to eight.
    ["", "45h00000"],
  ])("of %j", (path, hash) => {
    expect(pathHash(path)).toBe(hash);
  });
});

describe("snapshotFile", () => {
  it("copies the file under its hashed folder and writes the manifest in its key order", async () => {
    disk.put("/w/report.md", "# Report");
    const entry = await snapshotFile(id, "/w/report.md", TOOL);
    const rel = `files/${pathHash("/w/report.md")}/report.md`;
    expect(disk.read(`${outputsOf(id)}/${rel}`)).toBe("# Report");
    const stored = manifestOf(id);
    expect(stored.version).toBe(1);
    expect(Object.keys(stored.entries["/w/report.md"])).toEqual([
      "originalPath",
      "basename",
      "snapshotRelPath",
      "size",
      "originalMtime",
      "snapshottedAt",
      "source",
      "refId",
      "refKind",
    ]);
    expect(entry).toEqual(stored.entries["/w/report.md"]);
    expect(entry).toMatchObject({ originalPath: "/w/report.md", basename: "report.md", snapshotRelPath: rel, size: 8, ...TOOL });
    expect(disk.read(`${outputsOf(id)}/manifest.json`)).toBe(JSON.stringify(stored, null, 2));
    expect(disk.has(`${outputsOf(id)}/manifest.json.tmp`)).toBe(false);
  });

  it("expands the home folder, turns backslashes and drops trailing slashes", async () => {
    disk.put(`${HOME}/notes/a.txt`, "a");
    expect(await snapshotFile(id, "~/notes\\a.txt/", TOOL)).toMatchObject({ originalPath: `${HOME}/notes/a.txt` });
  });

  it.each([
    ["a relative path", "notes/a.txt"],
    ["an empty path", ""],
    ["a folder", "/w"],
    ["a missing file", "/w/none.txt"],
  ])("records nothing for %s", async (_name, path) => {
    disk.put("/w/x.txt", "x");
    expect(await snapshotFile(id, path, TOOL)).toBeNull();
    expect(disk.has(`${outputsOf(id)}/manifest.json`)).toBe(false);
  });

  it("takes no snapshot of a file inside the conversation's own outputs", async () => {
    disk.put(`${outputsOf(id)}/chart.png`, "png");
    expect(await snapshotFile(id, `${outputsOf(id)}/chart.png`, TOOL)).toBeNull();
    expect(await snapshotFile(id, `${outputsOf(id)}/../outputs/chart.png`, TOOL)).toBeNull();
  });

  it("records an oversized file without copying it, and a failed copy as copy-failed", async () => {
    disk.put("/w/huge.bin", "h");
    disk.put("/w/locked.txt", "l");
    disk.fake.handle("plugin:fs|stat", ({ path }) => ({
      size: path === "/w/huge.bin" ? SNAPSHOT_SIZE_LIMIT + 1 : 1,
      mtime: 7,
      isFile: true,
      isDirectory: false,
    }));
    disk.fail("plugin:fs|copy_file", "/w/locked.txt", 1, "failed to copy file: Permission denied");
    expect(await snapshotFile(id, "/w/huge.bin", TOOL)).toMatchObject({ snapshotRelPath: "", skipReason: "oversized", size: SNAPSHOT_SIZE_LIMIT + 1 });
    expect(Object.keys(manifestOf(id).entries)).toEqual(["/w/huge.bin"]);
    expect(await snapshotFile(id, "/w/locked.txt", TOOL)).toMatchObject({ snapshotRelPath: "", skipReason: "copy-failed", originalMtime: 7 });
    expect(disk.list().filter((p) => p.startsWith(outputsOf(id)) && /\.(bin|txt)$/.test(p))).toEqual([]);
    expect(Object.keys(manifestOf(id).entries)).toEqual(["/w/huge.bin", "/w/locked.txt"]);
  });

  it("replaces the entry of a path snapshotted again, and the copy with it", async () => {
    disk.put("/w/a.txt", "one");
    await snapshotFile(id, "/w/a.txt", TOOL);
    disk.put("/w/a.txt", "two!");
    await snapshotFile(id, "/w/a.txt", { source: "code-save", refId: "", refKind: "text" });
    const entries = await listSnapshots(id);
    expect(entries).toHaveLength(1);
    expect(entries[0]).toMatchObject({ size: 4, source: "code-save" });
    expect(new TextDecoder().decode((await readSnapshotBytes(id, entries[0].snapshotRelPath))!)).toBe("two!");
  });

  it("runs the snapshots of one conversation one after another, so no entry is lost", async () => {
    for (const name of ["a", "b", "c"]) disk.put(`/w/${name}.txt`, name);
    const release = disk.hold("plugin:fs|copy_file", "/w/a.txt");
    const all = Promise.all(["a", "b", "c"].map((name) => snapshotFile(id, `/w/${name}.txt`, TOOL)));
    await new Promise((resolve) => setTimeout(resolve, 10));
    expect(disk.has(`${outputsOf(id)}/manifest.json`)).toBe(false);
    release();
    await all;
    expect(Object.keys(manifestOf(id).entries)).toEqual(["/w/a.txt", "/w/b.txt", "/w/c.txt"]);
  });

  it("starts from an empty manifest when the stored one is broken or of another version", async () => {
    disk.put(`${outputsOf(id)}/manifest.json`, JSON.stringify({ version: 2, entries: { "/old": {} } }));
    disk.put("/w/a.txt", "a");
    await snapshotFile(id, "/w/a.txt", TOOL);
    expect(Object.keys(manifestOf(id).entries)).toEqual(["/w/a.txt"]);
  });

  it("keeps the old manifest when the new one cannot be written", async () => {
    disk.put("/w/a.txt", "a");
    disk.put("/w/b.txt", "b");
    await snapshotFile(id, "/w/a.txt", TOOL);
    const before = disk.read(`${outputsOf(id)}/manifest.json`);
    disk.fail("plugin:fs|write_text_file", "manifest.json.tmp");
    await snapshotFile(id, "/w/b.txt", TOOL);
    expect(disk.read(`${outputsOf(id)}/manifest.json`)).toBe(before);
  });
});

describe("snapshotToolOutputs", () => {
  it("snapshots what a call created or wrote, relative paths in the workspace, reads never", async () => {
    disk.put("/ws/out/chart.png", "png");
    disk.put("/abs/summary.md", "md");
    disk.put("/ws/in.md", "in");
    await snapshotToolOutputs(id, { id: "c1", name: "write_file", input: { path: "out/chart.png" }, result: "ok" }, "/ws");
    await snapshotToolOutputs(id, { id: "c2", name: "create_file", input: { path: "/abs/summary.md" }, result: "ok" }, "/ws");
    await snapshotToolOutputs(id, { id: "c3", name: "read_file", input: { path: "/ws/in.md" }, result: "in" }, "/ws");
    await snapshotToolOutputs(id, { id: "c4", name: "write_file", input: { path: "/abs/summary.md" }, result: "Error: disk full" }, "/ws");
    expect(await listSnapshots(id)).toEqual([
      expect.objectContaining({ originalPath: "/ws/out/chart.png", refId: "c1", refKind: "write_file", source: "tool-output" }),
      expect.objectContaining({ originalPath: "/abs/summary.md", refId: "c2", refKind: "create_file" }),
    ]);
  });
});

describe("resolveFileSource", () => {
  it.each<[string, (d: Disk) => void, string, string | null, object]>([
    ["an existing absolute file", (d) => d.put("/w/a.md", "a"), "/w/a.md", null, { status: "available", path: "/w/a.md", isFromSnapshot: false }],
    ["a home path", (d) => d.put(`${HOME}/a.md`, "a"), "~/a.md", null, { status: "available", path: `${HOME}/a.md`, isFromSnapshot: false }],
    ["a relative name at the top of the workspace", (d) => d.put("/ws/a.md", "a"), "deep/a.md", "/ws", { status: "available", path: "/ws/a.md", isFromSnapshot: false }],
    ["a file of that name in the outputs folder", (d) => d.put(`${outputsOf("fixed")}/a.md`, "a"), "/gone/a.md", null, { status: "available", path: `${outputsOf("fixed")}/a.md`, isFromSnapshot: false }],
    ["nothing anywhere", () => undefined, "/gone/a.md", null, { status: "missing", basename: "a.md", originalPath: "/gone/a.md" }],
  ])("finds %s", async (_name, arrange, path, workspace, expected) => {
    arrange(disk);
    expect(await resolveFileSource("fixed", path, workspace)).toEqual(expected);
  });

  it("answers the snapshot of a deleted file, else one of the same name, and skipped for one never copied", async () => {
    disk.put("/w/report.md", "r");
    disk.put("/elsewhere/notes.txt", "n");
    await snapshotFile(id, "/w/report.md", TOOL);
    await snapshotFile(id, "/elsewhere/notes.txt", TOOL);
    disk.fake.files.remove("/w/report.md");
    disk.fake.files.remove("/elsewhere/notes.txt");
    const copy = `${outputsOf(id)}/files/${pathHash("/w/report.md")}/report.md`;
    expect(await resolveFileSource(id, "/w/report.md")).toEqual({ status: "available", path: copy, isFromSnapshot: true });
    expect(await resolveFileSource(id, "/moved/notes.txt")).toMatchObject({ status: "available", isFromSnapshot: true });

    disk.put("/w/huge.bin", "h");
    disk.fake.handle("plugin:fs|stat", () => ({ size: SNAPSHOT_SIZE_LIMIT + 1, mtime: 1, isFile: true, isDirectory: false }));
    await snapshotFile(id, "/w/huge.bin", TOOL);
    disk.fake.files.remove("/w/huge.bin");
    const skipped = await resolveFileSource(id, "/w/huge.bin");
    expect(skipped).toMatchObject({ status: "skipped", entry: { skipReason: "oversized" } });
    expect(await resolveFileSource(null, "/w/huge.bin")).toMatchObject({ status: "missing" });
  });

  it("in an imported conversation answers its installed copy before a file at the exporter's path here", async () => {
    await installSharedAttachments(id, { "/w/plan.md": { basename: "plan.md", originalPath: "/w/plan.md", source: "tool-output", sizeBytes: 6, data: btoa("theirs") } });
    disk.put("/w/plan.md", "mine, unrelated");
    const copy = `${outputsOf(id)}/files/${pathHash("/w/plan.md")}/plan.md`;
    expect(await resolveFileSource(id, "/w/plan.md", null, { imported: true })).toEqual({ status: "available", path: copy, isFromSnapshot: true });
    // Without a copy the file here is still found; an own conversation keeps its live file first.
    expect(await resolveFileSource(id, "/w/other.md", null, { imported: true })).toMatchObject({ status: "missing" });
    disk.put("/w/other.md", "o");
    expect(await resolveFileSource(id, "/w/other.md", null, { imported: true })).toEqual({ status: "available", path: "/w/other.md", isFromSnapshot: false });
    expect(await resolveFileSource(id, "/w/plan.md")).toEqual({ status: "available", path: "/w/plan.md", isFromSnapshot: false });
  });

  it("never follows a manifest's copy path out of the outputs folder", async () => {
    disk.put(`${appDataFor()}/conversations/${id}/messages.jsonl`, "secret");
    const entry: SnapshotEntry = {
      originalPath: "/w/x.txt",
      basename: "messages.jsonl",
      snapshotRelPath: "../messages.jsonl",
      size: 6,
      originalMtime: 0,
      snapshottedAt: 0,
      source: "tool-output",
      refId: "",
      refKind: "",
    };
    disk.put(`${outputsOf(id)}/manifest.json`, JSON.stringify({ version: 1, entries: { "/w/x.txt": entry } }));
    expect(await resolveFileSource(id, "/w/x.txt")).toMatchObject({ status: "skipped" });
    expect(await readSnapshotBytes(id, "../messages.jsonl")).toBeNull();
    expect(await readSnapshotBytes(id, "files/../../messages.jsonl")).toBeNull();
    expect(await readSnapshotBytes(id, `${appDataFor()}/conversations/${id}/messages.jsonl`)).toBeNull();
    expect(await readSnapshotBytes(id, "")).toBeNull();
    expect(await readSnapshotBytes(id, "files/none")).toBeNull();
  });
});

describe("cleanupConversationOutputs", () => {
  it("removes the outputs folder after a snapshot still running, and forgets the cached manifest", async () => {
    disk.put("/w/a.txt", "a");
    const release = disk.hold("plugin:fs|copy_file", "/w/a.txt");
    const running = snapshotFile(id, "/w/a.txt", TOOL);
    const cleaned = cleanupConversationOutputs(id);
    release();
    await Promise.all([running, cleaned]);
    expect(disk.list().some((p) => p.startsWith(outputsOf(id)))).toBe(false);
    expect(await listSnapshots(id)).toEqual([]);
  });
});

describe("installSharedAttachments", () => {
  const b64 = (text: string) => btoa(text);

  it("writes each embedded file under its last name segment and records it as a shared snapshot", async () => {
    const result = await installSharedAttachments(id, {
      "~/out/a.txt": { basename: "../../evil/a.txt", originalPath: "~/out/a.txt", source: "tool-output", sizeBytes: 2, data: b64("hi") },
      "~/out/skipped.txt": { basename: "skipped.txt", originalPath: "~/out/skipped.txt", source: "tool-output", sizeBytes: 9, skipReason: "oversized" },
      "~/..": { basename: "..", originalPath: "~/odd", source: "code-save", sizeBytes: 1, data: b64("x") },
      "junk": "not an object",
      ["__proto__"]: { basename: "p.txt", originalPath: "__proto__", source: "tool-output", sizeBytes: 1, data: b64("p") },
    });
    expect(result).toEqual({ installed: 3, skipped: 2 });
    const entries = await listSnapshots(id);
    expect(entries).toEqual([
      expect.objectContaining({
        originalPath: `${HOME}/out/a.txt`,
        basename: "a.txt",
        snapshotRelPath: `files/${pathHash(`${HOME}/out/a.txt`)}/a.txt`,
        size: 2,
        originalMtime: 0,
        source: "tool-output",
        refId: "shared-import",
        refKind: "shared",
      }),
      expect.objectContaining({ originalPath: `${HOME}/odd`, basename: "attachment", source: "code-save" }),
      expect.objectContaining({ originalPath: "__proto__", basename: "p.txt" }),
    ]);
    // A name that objects carry of their own is no entry unless the manifest has it.
    expect(await resolveFileSource(id, "constructor")).toMatchObject({ status: "missing" });
    expect(new TextDecoder().decode((await readSnapshotBytes(id, entries[0].snapshotRelPath))!)).toBe("hi");
    expect(disk.list().filter((p) => p.includes("evil"))).toEqual([]);
    // A deleted original opens from the installed copy.
    expect(await resolveFileSource(id, "~/out/a.txt")).toMatchObject({ status: "available", isFromSnapshot: true });
  });

  it("holds an import to the sizes a bundle may embed", async () => {
    const five = "a".repeat(5 * 1024 * 1024);
    const attachments: Record<string, unknown> = {
      "/big": { basename: "big.bin", originalPath: "/big", data: btoa(`${five}!`) },
    };
    for (let i = 0; i < 11; i++) attachments[`/f${i}`] = { basename: `f${i}.bin`, originalPath: `/f${i}`, data: btoa(five) };
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    expect(await installSharedAttachments(id, attachments)).toEqual({ installed: 10, skipped: 2 });
    expect((await listSnapshots(id)).map((e) => e.originalPath)).toEqual(Array.from({ length: 10 }, (_, i) => `/f${i}`));
  });
});
