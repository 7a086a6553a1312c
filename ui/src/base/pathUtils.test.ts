import { afterEach, describe, expect, it, vi } from "vitest";

const fsMock = vi.hoisted(() => ({
  mkdir: vi.fn(async (_path: string, _options?: { recursive?: boolean }) => {}),
  readFile: vi.fn(async (_path: string): Promise<Uint8Array> => new Uint8Array([137, 80, 78, 71])),
}));

vi.mock("../platform", async (importOriginal) => ({ ...(await importOriginal<object>()), fs: fsMock }));

const { basename, dirname, ensureParentDir, isAbsolutePath, joinPath, loadImageAsObjectUrl, toForwardSlashes, userNameFromHome } =
  await import("./pathUtils");

afterEach(() => {
  fsMock.mkdir.mockClear();
  fsMock.readFile.mockClear();
});

describe("path text", () => {
  it.each([
    ["/a/b/c.txt", "c.txt"],
    ["/a/b/", "b"],
    ["C:\\Users\\li\\file.md", "file.md"],
    ["name", "name"],
    ["", ""],
    ["/", "/"],
  ])("basename(%j) is %j", (path, expected) => {
    expect(basename(path)).toBe(expected);
  });

  it.each([
    ["/a/b/c.txt", "/a/b"],
    ["/file", "/"],
    ["file.txt", "/"],
    ["C:\\x\\y.txt", "C:/x"],
    ["/a/b/", "/a/b"],
  ])("dirname(%j) is %j", (path, expected) => {
    expect(dirname(path)).toBe(expected);
  });

  it.each([
    [["/home/li/", "/docs/", "a.md"], "/home/li/docs/a.md"],
    [["C:\\Users\\li", "work\\x.txt"], "C:/Users/li/work/x.txt"],
    [["a", "", "b"], "a/b"],
    [["/base", "../up", "./here/"], "/base/../up/./here/"],
    [["/"], "/"],
  ])("joinPath(%j) is %j", (parts, expected) => {
    expect(joinPath(...parts)).toBe(expected);
  });

  it.each([
    ["/tmp", true],
    ["C:\\Windows", true],
    ["d:/data", true],
    ["~/notes", false],
    ["relative/path", false],
    ["C:relative", false],
  ])("isAbsolutePath(%j) is %s", (path, expected) => {
    expect(isAbsolutePath(path)).toBe(expected);
  });

  it.each([
    ["/home/li", "li"],
    ["/Users/wang/", "wang"],
    ["C:\\Users\\zhao", "zhao"],
    ["/", "user"],
    ["", "user"],
  ])("userNameFromHome(%j) is %j", (home, expected) => {
    expect(userNameFromHome(home)).toBe(expected);
  });

  it("toForwardSlashes replaces every backslash", () => {
    expect(toForwardSlashes("a\\b\\\\c")).toBe("a/b//c");
  });
});

describe("ensureParentDir", () => {
  it("creates the file's folder with its parents", async () => {
    await ensureParentDir("C:\\data\\out\\report.md");
    expect(fsMock.mkdir).toHaveBeenCalledWith("C:/data/out", { recursive: true });
  });

  it.each(["/file.txt", "file.txt"])("leaves the root alone for %j", async (path) => {
    await ensureParentDir(path);
    expect(fsMock.mkdir).not.toHaveBeenCalled();
  });

  it("passes the file system's failure on", async () => {
    fsMock.mkdir.mockRejectedValueOnce("forbidden path: /etc/x");
    await expect(ensureParentDir("/etc/x/y")).rejects.toBe("forbidden path: /etc/x");
  });
});

describe("loadImageAsObjectUrl", () => {
  it.each([
    ["/shots/a.PNG", "image/png"],
    ["/shots/b.jpeg", "image/jpeg"],
    ["/icons/c.svg", "image/svg+xml"],
    ["/icons/favicon.ico", "image/x-icon"],
    ["/odd/no-extension", "image/png"],
    ["/odd/file.heic", "image/png"],
  ])("types %s as %s", async (path, type) => {
    const created = vi.spyOn(URL, "createObjectURL").mockReturnValue("blob:tarvolen/1");
    await expect(loadImageAsObjectUrl(path)).resolves.toBe("blob:tarvolen/1");
    const blob = created.mock.calls[0][0] as Blob;
    expect(blob.type).toBe(type);
    expect(new Uint8Array(await blob.arrayBuffer())).toEqual(new Uint8Array([137, 80, 78, 71]));
    expect(fsMock.readFile).toHaveBeenCalledWith(path);
  });

  it("passes a read failure on", async () => {
    fsMock.readFile.mockRejectedValueOnce("No such file or directory");
    await expect(loadImageAsObjectUrl("/gone.png")).rejects.toBe("No such file or directory");
  });
});
