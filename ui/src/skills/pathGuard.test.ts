import { readFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { createFakePlatform, type FakePlatform } from "../platform/fake";
import {
  checkListAccess,
  checkReadAccess,
  checkWriteAccess,
  getGrantedPaths,
  getWritableGrantPaths,
  grantPathAccess,
  listWriteAuthorizedPaths,
  normalizeGuardPath,
  resetPathGuard,
  revokeAuthorizedPath,
  revokePathAccess,
  type PathAccessResult,
} from "./pathGuard";

const H = "/home/tester";

let fake: FakePlatform;

function install(home = H): void {
  fake = createFakePlatform({ dirs: { home } }).install();
}

beforeEach(() => {
  resetPathGuard();
  install();
});

afterEach(() => fake.uninstall());

const ok: PathAccessResult = { allowed: true };
const no = (reason: string): PathAccessResult => ({ allowed: false, reason });
const ask = (permissionPath: string, capability: "read" | "write" = "read"): PathAccessResult => ({
  allowed: false,
  needsPermission: true,
  permissionPath,
  capability,
});

describe("path guard without grants", () => {
  it.each<[string, PathAccessResult]>([
    [`${H}/proj/.env`, no("访问敏感文件被禁止: .env")],
    ["/srv/app/.npmrc", no("访问敏感文件被禁止: .npmrc")],
    [`${H}/.ssh/config`, no("访问敏感配置文件被禁止: ~/.ssh")],
    [`${H}/Documents/../.ssh/id_rsa`, no("访问敏感配置文件被禁止: ~/.ssh")],
    [`${H}/.config/gcloud/credentials.db`, no("访问敏感配置文件被禁止: ~/.config/gcloud")],
    [`${H}/.local/share/keyrings/login.keyring`, no("访问敏感配置文件被禁止: ~/.local/share/keyrings")],
    [`${H}/.mozilla/firefox/abc.default/logins.json`, no("访问敏感配置文件被禁止: ~/.mozilla/firefox")],
    [`${H}/.config/google-chrome/Default/Cookies`, no("访问敏感配置文件被禁止: ~/.config/google-chrome")],
    ["/etc/shadow", no("访问系统敏感文件被禁止: /etc/shadow")],
    ["/etc/gshadow", no("访问系统敏感文件被禁止: /etc/gshadow")],
    ["/etc/sudoers.d/90-users", no("访问系统敏感文件被禁止: /etc/sudoers.d")],
    ["//server/share/file", no("UNC network paths are not supported")],
    ["\\\\server\\share\\file", no("UNC network paths are not supported")],
    [`${H}/Documents/reports/q1.txt`, ask(`${H}/Documents`)],
    [`${H}/Videos/clip.mp4`, ask(`${H}/Videos`)],
    [`${H}/Notes/todo.md`, ask(`${H}/Notes`)],
    [`${H}/.cache/thing`, ask(`${H}/.cache/thing`)],
    [`${H}/.sshx/config`, ask(`${H}/.sshx/config`)],
    [`${H}/Library/Caches/x`, ask(`${H}/Library/Caches/x`)],
    [H, ask(H)],
    ["/srv/data.csv", ask("/srv/data.csv")],
    ["/tmp/a.txt", ok],
    ["/var/tmp/a.txt", ok],
    ["/tmpx/a.txt", ask("/tmpx/a.txt")],
    [`${H}/.tarvolen/memory/user_x.md`, ok],
    [`${H}/.tarvolen/projects/-work-demo/memory/MEMORY.md`, ok],
    [`${H}/.tarvolen/projects/-work-demo/skills/x/SKILL.md`, ask(`${H}/.tarvolen/projects/-work-demo/skills/x/SKILL.md`)],
  ])("reading %s", async (path, expected) => {
    expect(await checkReadAccess(path)).toEqual(expected);
  });

  it.each<[string, PathAccessResult]>([
    ["/usr/local/bin/tool", no("禁止写入系统目录: /usr")],
    ["/etc/hosts", no("禁止写入系统目录: /etc")],
    ["/var/tmp/a.txt", no("禁止写入系统目录: /var")],
    ["/proc/sys/kernel/x", no("禁止写入系统目录: /proc")],
    ["/boot/grub/grub.cfg", no("禁止写入系统目录: /boot")],
    ["/root/.profile2", no("禁止写入系统目录: /root")],
    ["/usrx/a", ask("/usrx/a", "write")],
    ["/tmp/out.txt", ok],
    ["/Applications/App/x", ok],
    [`${H}/Documents/x.txt`, ask(`${H}/Documents`, "write")],
    [`${H}/.bashrc`, no("访问敏感配置文件被禁止: ~/.bashrc")],
  ])("writing %s", async (path, expected) => {
    expect(await checkWriteAccess(path)).toEqual(expected);
  });

  it.each<[string, PathAccessResult]>([
    [`${H}/Library/Caches`, no("禁止列出目录: ~/Library")],
    [`${H}/.Trash`, no("禁止列出目录: ~/.Trash")],
    [`${H}/.Trashy`, ask(`${H}/.Trashy`)],
    [H, ask(H)],
    [`${H}/.config`, ask(`${H}/.config`)],
    [`${H}/Documents/sub`, ask(`${H}/Documents`)],
    [`${H}/.ssh`, no("访问敏感配置文件被禁止: ~/.ssh")],
    ["/tmp", ok],
    [`${H}/.tarvolen/memory`, ask(`${H}/.tarvolen`)],
    ["/opt/tool", ask("/opt/tool")],
  ])("listing %s", async (path, expected) => {
    expect(await checkListAccess(path)).toEqual(expected);
  });
});

describe("grants", () => {
  it("lets the first covering grant decide", async () => {
    grantPathAccess(`${H}/proj`, ["read"]);
    grantPathAccess(`${H}/proj/sub`, ["read", "write"]);
    expect(await checkReadAccess(`${H}/proj/sub/a.ts`)).toEqual(ok);
    expect(await checkWriteAccess(`${H}/proj/sub/a.ts`)).toEqual(ask(`${H}/proj`, "write"));
    expect(await checkListAccess(`${H}/proj`)).toEqual(ok);
  });

  it("never opens system folders to writing, and covers whole components only", async () => {
    grantPathAccess("/usr/local");
    grantPathAccess("/data/proj/");
    expect(await checkWriteAccess("/usr/local/bin/x")).toEqual(no("禁止写入系统目录: /usr"));
    expect(await checkWriteAccess("/data/proj/x")).toEqual(ok);
    expect(await checkWriteAccess("/data/projx/x")).toEqual(ask("/data/projx/x", "write"));
  });

  it("keeps grants in the order given and removes them whatever they held", () => {
    grantPathAccess("/a", ["read"]);
    grantPathAccess("/b\\c\\");
    grantPathAccess("/d", ["write"]);
    grantPathAccess("/a", ["write"]);
    grantPathAccess("");
    expect(getGrantedPaths()).toEqual(["/a", "/b/c", "/d"]);
    expect(getWritableGrantPaths()).toEqual(["/a", "/b/c", "/d"]);
    revokeAuthorizedPath("/b/c/");
    revokePathAccess("/d");
    expect(listWriteAuthorizedPaths()).toEqual(["/a"]);
  });
});

describe("links", () => {
  it("refuses a path that is itself a link, for reading and writing but not listing", async () => {
    fake.handle("plugin:fs|stat", ({ path }) => ({ size: 0, mtime: 0, isFile: true, isDirectory: false, isSymlink: path === "/tmp/link" }));
    expect(await checkReadAccess("/tmp/link")).toEqual(no("检测到符号链接，出于安全原因拒绝访问。请使用实际路径。"));
    expect(await checkWriteAccess("/tmp/link")).toEqual(no("检测到符号链接，出于安全原因拒绝写入。请使用实际路径。"));
    expect(await checkListAccess("/tmp/link")).toEqual(ok);
    expect(await checkReadAccess("/tmp/plain")).toEqual(ok);
  });

  it("checks where a path really leads", async () => {
    const real: Record<string, string> = {
      "/tmp/shortcut/id_rsa": `${H}/.ssh/id_rsa`,
      "/tmp/etc-link/hosts": "/etc/hosts",
      "/tmp/keys": `${H}/.gnupg`,
    };
    fake.handle("run_argv_command", ({ program, args }) => {
      expect(program).toBe("realpath");
      const path = (args as string[]).at(-1)!;
      return { stdout: `${real[path] ?? path}\0`, stderr: "", code: 0 };
    });
    expect(await checkReadAccess("/tmp/shortcut/id_rsa")).toEqual(no("访问敏感配置文件被禁止: ~/.ssh"));
    expect(await checkWriteAccess("/tmp/etc-link/hosts")).toEqual(no("禁止写入系统目录: /etc"));
    expect(await checkListAccess("/tmp/keys")).toEqual(no("访问敏感配置文件被禁止: ~/.gnupg"));
    expect(await checkReadAccess("/tmp/etc-link/hosts")).toEqual(ok);
  });
});

describe("a home folder inside a system folder", () => {
  it("keeps that folder open to writing so that home stays usable", async () => {
    fake.uninstall();
    resetPathGuard();
    install("/root");
    grantPathAccess("/root/proj");
    expect(await checkWriteAccess("/root/proj/a.txt")).toEqual(ok);
    expect(await checkWriteAccess("/root/notes.txt")).toEqual(ask("/root/notes.txt", "write"));
    expect(await checkWriteAccess("/root/.ssh/authorized_keys")).toEqual(no("访问敏感配置文件被禁止: ~/.ssh"));
    expect(await checkWriteAccess("/etc/passwd")).toEqual(no("禁止写入系统目录: /etc"));
  });
});

it.each([
  ["/a//b/./c/", "/a/b/c"],
  ["/a/../../b", "/b"],
  ["a\\b\\..\\c", "/a/c"],
  ["c:\\Users\\x", "C:/Users/x"],
  ["\\\\?\\D:\\data", "D:/data"],
  ["", "/"],
])("normalizes %j to %j", (input, expected) => {
  expect(normalizeGuardPath(input)).toBe(expected);
});

describe("the guard and the window's file scopes", () => {
  // The rows the native permission tests check the scopes against: what the guard opens
  // without a grant, the scopes must allow, and what it keeps closed they refuse.
  const table = JSON.parse(
    // Tests run from the interface's folder.
    readFileSync(join(process.cwd(), "../native/tests/platform_permissions_guard_paths.json"), "utf8"),
  ) as { home: string; rows: { path: string; read?: boolean; list?: boolean; write?: boolean }[] };
  const checks = { read: checkReadAccess, list: checkListAccess, write: checkWriteAccess } as const;
  const cases = table.rows.flatMap((row) =>
    (["read", "list", "write"] as const).filter((op) => op in row).map((op) => [op, row.path, row[op]] as const),
  );

  it.each(cases)("%s %s: allowed %s", async (op, path, want) => {
    fake.uninstall();
    install(table.home);
    expect((await checks[op](path)).allowed).toBe(want);
  });
});
