import { createHash } from "node:crypto";
import { gzipSync, strToU8 } from "fflate";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { HOME, installSkillDisk, skillMd, type SkillDisk } from "../testing";
import { readTar, unpackTarball } from "./archives";
import { installSkillFromRegistry, metadataUrl, type InstallStage } from "./registryInstall";
import { installSkillWithNpx } from "./npxInstall";

const REGISTRY = "https://registry.example.test";
const SKILLS = `${HOME}/.tarvolen/skills`;
const MiB = 1024 * 1024;
let disk: SkillDisk;

beforeEach(() => {
  disk = installSkillDisk();
});
afterEach(() => {
  vi.unstubAllGlobals();
  disk.uninstall();
});

/** A tar archive: regular files, and entries of other types given as [path, type]. */
function tar(entries: ([string, string | Uint8Array] | [string, string | Uint8Array, string])[]): Uint8Array {
  const blocks: Uint8Array[] = [];
  for (const [path, content, type = "0"] of entries) {
    const data = typeof content === "string" ? strToU8(content) : content;
    const header = new Uint8Array(512);
    const long = path.length > 100;
    const name = long ? path.slice(path.lastIndexOf("/") + 1) : path;
    header.set(strToU8(name), 0);
    header.set(strToU8(data.length.toString(8).padStart(11, "0") + "\0"), 124);
    header[156] = type.charCodeAt(0);
    if (long) header.set(strToU8(path.slice(0, path.lastIndexOf("/"))), 345);
    blocks.push(header, data, new Uint8Array((512 - (data.length % 512)) % 512));
  }
  blocks.push(new Uint8Array(1024));
  const out = new Uint8Array(blocks.reduce((n, b) => n + b.length, 0));
  let at = 0;
  for (const b of blocks) {
    out.set(b, at);
    at += b.length;
  }
  return out;
}

const sri = (bytes: Uint8Array) => `sha512-${createHash("sha512").update(bytes).digest("base64")}`;

function publish(name: string, tarball: Uint8Array, { integrity = sri(tarball), version = "1.2.0" } = {}) {
  const url = `${REGISTRY}/tarballs/${encodeURIComponent(name)}-${version}.tgz`;
  disk.fake.http.route(metadataUrl(REGISTRY, name), {
    headers: { "content-type": "application/json" },
    body: JSON.stringify({ name, "dist-tags": { latest: version }, versions: { [version]: { dist: { tarball: url, integrity } } } }),
  });
  disk.fake.http.route(url, { body: tarball });
  return url;
}

async function failure(promise: Promise<unknown>) {
  const error = (await promise.catch((e: unknown) => e)) as { name?: string; code?: string; message?: string };
  return { name: error.name, code: error.code, message: error.message };
}

describe("registry installs", () => {
  it("installs the shallowest SKILL.md of a scoped package, step by step, with its integrity checked", async () => {
    const tgz = gzipSync(
      tar([
        ["package/package.json", '{"name":"@acme/cooper"}'],
        ["package/examples/inner/SKILL.md", skillMd("inner")],
        ["package/SKILL.md", skillMd("cooper")],
        ["package/docs", "", "5"],
        [`package/references/${"deep/".repeat(20)}guide.md`, "guide"],
      ]),
    );
    publish("@acme/cooper", tgz);
    const stages: [InstallStage, string | undefined][] = [];
    const result = await installSkillFromRegistry("@acme/cooper", `${REGISTRY}/`, { onProgress: (stage, detail) => stages.push([stage, detail]) });

    expect(disk.fake.http.requests[0].url).toBe(`${REGISTRY}/@acme%2Fcooper`);
    expect(disk.fake.http.requests[0].headers).toContainEqual(["Accept", "application/json"]);
    expect(stages).toEqual([
      ["fetching_metadata", "@acme/cooper"],
      ["downloading", "1.2.0"],
      ["extracting", undefined],
      ["installing", "cooper"],
      ["done", "cooper"],
    ]);
    expect(result).toEqual({
      packageName: "@acme/cooper",
      version: "1.2.0",
      skillName: "cooper",
      files: ["package.json", "examples/inner/SKILL.md", "SKILL.md", `references/${"deep/".repeat(20)}guide.md`],
      targetDir: `${SKILLS}/cooper`,
    });
    expect(disk.read(`${SKILLS}/cooper/examples/inner/SKILL.md`)).toContain("name: inner");
  });

  it("answers each failure with its code and text", async () => {
    const good = gzipSync(tar([["package/SKILL.md", skillMd("good")]]));
    const bomb = gzipSync(tar([["package/SKILL.md", skillMd("bomb")], ["package/zeros.bin", new Uint8Array(51 * MiB)]]));
    disk.put(`${SKILLS}/taken/SKILL.md`, skillMd("taken"));
    const meta = (body: unknown) => ({ headers: { "content-type": "application/json" }, body: JSON.stringify(body) });
    const routes: [string, () => void, { code: string; message: string }][] = [
      ["missing", () => disk.fake.http.route(`${REGISTRY}/missing`, { status: 404 }), { code: "PACKAGE_NOT_FOUND", message: 'Package "missing" not found in registry' }],
      ["broken", () => disk.fake.http.route(`${REGISTRY}/broken`, { status: 500 }), { code: "NETWORK_ERROR", message: "Registry returned 500: Internal Server Error" }],
      ["unpublished", () => disk.fake.http.route(`${REGISTRY}/unpublished`, meta({ versions: {} })), { code: "PACKAGE_NOT_FOUND", message: 'Package "unpublished" has no published versions' }],
      ["no-record", () => disk.fake.http.route(`${REGISTRY}/no-record`, meta({ "dist-tags": { latest: "2.0.0" }, versions: {} })), { code: "PACKAGE_NOT_FOUND", message: 'Version "2.0.0" metadata not found' }],
      ["no-tarball", () => disk.fake.http.route(`${REGISTRY}/no-tarball`, meta({ "dist-tags": { latest: "1.0.0" }, versions: { "1.0.0": { dist: {} } } })), { code: "PACKAGE_NOT_FOUND", message: 'No tarball URL found for "no-tarball@1.0.0"' }],
      ["tampered", () => publish("tampered", good, { integrity: sri(strToU8("something else")) }), { code: "INTEGRITY_MISMATCH", message: expect.stringContaining('Tarball of "tampered@1.2.0" does not match') }],
      [
        "huge",
        () => {
          publish("huge", good);
          disk.fake.http.route(/huge-1\.2\.0\.tgz$/, { headers: { "content-length": String(50 * MiB + 1) }, body: good });
        },
        { code: "TARBALL_TOO_LARGE", message: "Tarball exceeds 50MB limit" },
      ],
      ["bomb", () => publish("bomb", bomb), { code: "TARBALL_TOO_LARGE", message: "Tarball exceeds 50MB limit" }],
      ["garbage", () => publish("garbage", strToU8("not gzip at all")), { code: "EXTRACT_FAILED", message: "Failed to decompress .tgz file" }],
      ["readme-only", () => publish("readme-only", gzipSync(tar([["package/README.md", "hi"]]))), { code: "NO_SKILL_MD", message: 'Package "readme-only" does not contain a SKILL.md file' }],
      ["nameless", () => publish("nameless", gzipSync(tar([["package/SKILL.md", "---\ndescription: x\n---\n"]]))), { code: "NO_NAME", message: 'SKILL.md is missing a valid "name" field in frontmatter' }],
      ["taken", () => publish("taken", gzipSync(tar([["package/SKILL.md", skillMd("taken")]]))), { code: "ALREADY_EXISTS", message: `Skill "taken" already exists at ${SKILLS}/taken` }],
      ["climber", () => publish("climber", gzipSync(tar([["package/SKILL.md", skillMd("climber")], ["package/../../.bashrc", "x"]]))), { code: "PATH_TRAVERSAL", message: "Unsafe path: package/../../.bashrc" }],
    ];
    for (const [name, route, expected] of routes) {
      route();
      expect([name, await failure(installSkillFromRegistry(name, REGISTRY))]).toEqual([name, { name: "NpmInstallError", ...expected }]);
    }
    expect(disk.has(`${SKILLS}/good`)).toBe(false);
    expect(disk.has(`${SKILLS}/bomb`)).toBe(false);
  }, 60_000);

  it("writes nothing when any entry is refused, wherever it lies in the archive", async () => {
    const cases: [string, [string, string | Uint8Array][], string][] = [
      ["late-climber", [["package/SKILL.md", skillMd("late-climber")], ["package/a.txt", "a"], ["package/sub/../../x", "x"]], "PATH_TRAVERSAL"],
      ["late-giant", [["package/SKILL.md", skillMd("late-giant")], ["package/docs/a.md", "a"], ["package/big.bin", new Uint8Array(10 * MiB + 1)]], "FILE_TOO_LARGE"],
    ];
    for (const [name, entries, code] of cases) {
      publish(name, gzipSync(tar(entries)));
      expect([name, (await failure(installSkillFromRegistry(name, REGISTRY))).code]).toEqual([name, code]);
      expect([name, disk.has(`${SKILLS}/${name}`), disk.below(`${SKILLS}/${name}`)]).toEqual([name, false, []]);
    }
  }, 30_000);

  it("installs a package of many files in nested folders, each file whole", async () => {
    const entries: [string, string][] = [["package/SKILL.md", skillMd("many")]];
    for (let i = 0; i < 60; i++) entries.push([`package/refs/group-${i % 4}/deeper/file-${i}.md`, `content ${i}\n`.repeat(i + 1)]);
    publish("many", gzipSync(tar(entries)));
    const result = await installSkillFromRegistry("many", REGISTRY);
    expect(result.files).toEqual(entries.map(([path]) => path.slice("package/".length)));
    for (const [path, content] of entries.slice(1)) expect(disk.read(`${SKILLS}/many/${path.slice("package/".length)}`)).toBe(content);
  });

  it("lands every file byte for byte, whether it crosses as text or as bytes", async () => {
    const files: [string, Uint8Array][] = [
      ["bom.md", Uint8Array.from([0xef, 0xbb, 0xbf, ...strToU8("# 标题 with a byte order mark\n")])],
      ["latin1.txt", Uint8Array.from([0x63, 0x61, 0x66, 0xe9, 0x0a])],
      ["image.png", Uint8Array.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0xff, 0xfe])],
      ["nul.txt", strToU8("before\0after 中文\r\n")],
      ["empty.txt", new Uint8Array(0)],
    ];
    publish("exact", gzipSync(tar([["package/SKILL.md", skillMd("exact")], ...files.map(([name, data]) => [`package/${name}`, data] as [string, Uint8Array])])));
    await installSkillFromRegistry("exact", REGISTRY);
    for (const [name, data] of files) expect([name, disk.bytes(`${SKILLS}/exact/${name}`)]).toEqual([name, data]);
  });

  it("reads past extended headers and links, and joins the prefix field to the name", () => {
    const entries = readTar(tar([["a/pax", "path=x", "x"], ["a/link", "", "2"], [`${"p/".repeat(60)}file.txt`, "text"], ["plain.txt", "plain"]]));
    expect(entries.map((e) => [e.path, new TextDecoder().decode(e.data)])).toEqual([
      [`${"p/".repeat(59)}p/file.txt`, "text"],
      ["plain.txt", "plain"],
    ]);
  });
  it("writes each file only once its folder is there, however late the folders are made", async () => {
    const entries: [string, string][] = [
      ["package/SKILL.md", skillMd("late-folders")],
      ["package/refs/top.md", "top"],
      ["package/refs/a/b/c/deep.md", "deep"],
      ["package/refs/a/mid.md", "mid"],
      ["package/other/x.md", "x"],
      ["package/root.txt", "root"],
    ];
    publish("late-folders", gzipSync(tar(entries)));
    // The folder asked for first is made last; a write that went ahead of its folder finds none.
    let asked = 0;
    disk.fake.handle("plugin:fs|mkdir", async ({ path }) => {
      const wait = 10 - Math.min(asked++, 9);
      await new Promise((resolve) => setTimeout(resolve, wait));
      disk.fake.files.mkdir(String(path));
      return null;
    });
    const result = await installSkillFromRegistry("late-folders", REGISTRY);
    expect(result.files).toEqual(entries.map(([path]) => path.slice("package/".length)));
    for (const [path, content] of entries.slice(1)) expect(disk.read(`${SKILLS}/late-folders/${path.slice("package/".length)}`)).toBe(content);
  });
});

describe("unpacking in a worker", () => {
  type Request = { id: number; packed: Uint8Array; cap: number };
  /** A stand-in for the unpacking worker that answers as the real one does, or fails the way it is told to. */
  function stubWorker(mode: "works" | "refused" | "fails-loading" | "fails-working") {
    const made: { fail(): void }[] = [];
    let requests = 0;
    class StubWorker {
      onmessage: ((event: { data: unknown }) => void) | null = null;
      onerror: ((event: { preventDefault(): void }) => void) | null = null;
      ended = false;
      constructor() {
        if (mode === "refused") throw new Error("workers are not allowed here");
        made.push(this);
        if (mode === "fails-loading") setTimeout(() => this.fail(), 0);
      }
      fail() {
        if (!this.ended) this.onerror?.({ preventDefault: () => undefined });
      }
      postMessage(request: Request) {
        if (this.ended) return;
        if (mode === "fails-working") {
          setTimeout(() => this.fail(), 0);
          return;
        }
        const reply = unpackTarball(request.packed, request.cap);
        // The first request is answered last, so replies come back out of order.
        setTimeout(() => this.onmessage?.({ data: { id: request.id, reply } }), requests++ === 0 ? 20 : 0);
      }
      terminate() {
        this.ended = true;
      }
    }
    vi.stubGlobal("Worker", StubWorker);
    return made;
  }

  it("gives each of two installs at once its own package", async () => {
    const made = stubWorker("works");
    publish("first", gzipSync(tar([["package/SKILL.md", skillMd("first")], ["package/one.md", "1"]])));
    publish("second", gzipSync(tar([["package/SKILL.md", skillMd("second")], ["package/two.md", "2"]])));
    const [first, second] = await Promise.all([installSkillFromRegistry("first", REGISTRY), installSkillFromRegistry("second", REGISTRY)]);
    expect([first.skillName, first.files, second.skillName, second.files]).toEqual(["first", ["SKILL.md", "one.md"], "second", ["SKILL.md", "two.md"]]);
    expect(disk.read(`${SKILLS}/second/two.md`)).toBe("2");
    // One worker served both; once it fails, the next install starts another.
    expect(made).toHaveLength(1);
    made[0].fail();
    publish("third", gzipSync(tar([["package/SKILL.md", skillMd("third")]])));
    await installSkillFromRegistry("third", REGISTRY);
    expect(made).toHaveLength(2);
    made[1].fail();
  });

  it("unpacks in the page when the worker is refused or fails, and still refuses what it must", async () => {
    for (const mode of ["refused", "fails-loading", "fails-working"] as const) {
      stubWorker(mode);
      const name = `fallback-${mode}`;
      publish(name, gzipSync(tar([["package/SKILL.md", skillMd(name)], ["package/notes/a.md", "a"]])));
      const result = await installSkillFromRegistry(name, REGISTRY);
      expect([mode, result.files, disk.read(`${SKILLS}/${name}/notes/a.md`)]).toEqual([mode, ["SKILL.md", "notes/a.md"], "a"]);
      publish(`${name}-garbage`, strToU8("not gzip at all"));
      expect([mode, (await failure(installSkillFromRegistry(`${name}-garbage`, REGISTRY))).code]).toEqual([mode, "EXTRACT_FAILED"]);
    }
  });
});

describe("the npx installer", () => {
  it("hands the repository over as one argument, outside the sandbox, and reports the installer's failure", async () => {
    const calls: unknown[] = [];
    let answer = { stdout: "", stderr: "", code: 0 };
    disk.fake.handle("run_argv_command", (args) => {
      calls.push(args);
      return answer;
    });
    await installSkillWithNpx("  owner/repo; rm -rf ~ $(x)  ");
    expect(calls).toEqual([{ program: "npx", args: ["-y", "skills", "add", "owner/repo; rm -rf ~ $(x)", "-y", "-g"], timeout: 60, sandboxEnabled: false }]);

    answer = { stdout: "", stderr: "repository not found", code: 1 };
    await expect(installSkillWithNpx("a/b")).rejects.toThrow("repository not found");
    answer = { stdout: "", stderr: "", code: 7 };
    await expect(installSkillWithNpx("a/b")).rejects.toThrow("Exit code 7");
    await expect(installSkillWithNpx("--registry=http://evil")).rejects.toThrow("Invalid repository: --registry=http://evil");
    await installSkillWithNpx("   ");
    expect(calls).toHaveLength(3);
  });
});
