import { describe, expect, it } from "vitest";
import { extractOperatedFiles, extractPathsFromText, isFileViewingCommand } from "./operatedFiles";
import type { ToolCallLike } from "./commandText";

const run = (command: string, result = "exit code: 0"): ToolCallLike => ({ name: "run_command", input: { command }, result });

describe("extractPathsFromText", () => {
  it.each([
    ["已保存到：`/Users/me/Desktop/报告.docx`。", ["/Users/me/Desktop/报告.docx"]],
    ["Saved to '/tmp/out/chart.png' and written to \"~/notes.md\".", ["/tmp/out/chart.png", "~/notes.md"]],
    ["文件已生成到 /Users/me/Desktop/a.xlsx，请查收。", ["/Users/me/Desktop/a.xlsx"]],
    ["File CREATED at /srv/data/result.csv; done", ["/srv/data/result.csv"]],
    ["文件路径：docs/guide.md", ["docs/guide.md"]],
    ["Output file: **/home/u/x.pdf**", ["/home/u/x.pdf"]],
    ["copied a.txt → /home/u/b.txt)", ["/home/u/b.txt"]],
    ["saved to `C:\\Users\\me\\r.pptx`", ["C:\\Users\\me\\r.pptx"]],
    ["已保存到 /Users/me/Desktop/folder/", []],
    ["nothing here: /usr/bin/env", []],
  ])("%j", (text, expected) => {
    expect(extractPathsFromText(text)).toEqual(expected);
  });

  it("lists each path once, the quoted patterns first", () => {
    const text = "已保存到 /a/b.txt\n输出到 `/a/b.txt`\n-> /c/d.json";
    expect(extractPathsFromText(text)).toEqual(["/a/b.txt", "/c/d.json"]);
  });
});

describe("isFileViewingCommand", () => {
  it.each([
    ["cat notes.txt", true],
    ["cat a > b.txt", false],
    ["  head -n 5 x.csv", true],
    ["python3 -m markitdown doc.docx", true],
    ["python -X -m markitdown x", true],
    ["python3 script.py", false],
    ["unzip -l pack.zip", true],
    ["unzip pack.zip", false],
    ["lsblk", false],
    ["wc -l f", true],
  ])("%j → %s", (command, expected) => {
    expect(isFileViewingCommand(command)).toBe(expected);
  });
});

describe("extractOperatedFiles", () => {
  it("lists created and written files, a later write replacing a read, reads only when asked", () => {
    const calls: ToolCallLike[] = [
      { name: "read_file", input: { path: "/w/a.md" }, result: "x" },
      { name: "edit_file", input: { path: "/w/a.md" }, result: "ok" },
      { name: "read_file", input: { path: "/w/b.md" }, result: "x" },
      { name: "create_file", input: { file_path: "/w/c.txt" }, result: "ok" },
      { name: "write_file", input: { path: "/w/d.txt" }, result: "Error: denied" },
      { name: "write_file", input: { path: "/w/e.txt" } },
    ];
    expect(extractOperatedFiles(calls)).toEqual([
      { path: "/w/a.md", operation: "write" },
      { path: "/w/c.txt", operation: "create" },
    ]);
    expect(extractOperatedFiles(calls, { mode: "file-ops" })).toEqual([
      { path: "/w/a.md", operation: "write" },
      { path: "/w/b.md", operation: "read" },
      { path: "/w/c.txt", operation: "create" },
    ]);
  });

  it.each([
    ["a deletion the user declined", { ...run("rm /w/kept.txt", "[User cancelled this operation]"), cancelled: true }, []],
    ["a command the user's stop cut off", { ...run("touch /w/never.txt", "[Tool execution interrupted by user]"), isError: true }, []],
    ["a failed write", { name: "write_file", input: { path: "/w/x.txt" }, result: "Successfully wrote 1 characters to /w/x.txt", isError: true }, []],
    ["a deletion that ran", run("rm -f /w/old.txt"), [{ path: "/w/old.txt", operation: "delete" }]],
    ["a write of a new file", { name: "write_file", input: { path: "/w/n.txt" }, result: "Successfully wrote 3 characters to /w/n.txt (new file)" }, [{ path: "/w/n.txt", operation: "create" }]],
    ["a write over an existing file", { name: "write_file", input: { path: "/w/o.txt" }, result: "Successfully wrote 3 characters to /w/o.txt" }, [{ path: "/w/o.txt", operation: "write" }]],
  ] as [string, ToolCallLike, unknown[]][])("lists only what happened, with its kind: %s", (_name, call, expected) => {
    expect(extractOperatedFiles([call], { mode: "file-ops" })).toEqual(expected);
  });

  it("a file created and then deleted is listed as deleted; deletions are no deliverable", () => {
    const calls = [{ name: "write_file", input: { path: "/w/t.md" }, result: "Successfully wrote 1 characters to /w/t.md (new file)" }, run("rm /w/t.md")];
    expect(extractOperatedFiles(calls, { mode: "file-ops" })).toEqual([{ path: "/w/t.md", operation: "delete" }]);
    expect(extractOperatedFiles([run("rm /w/t.md")])).toEqual([]);
  });

  it("takes the saved paths of image and computer tools, and an MCP tool's path fields", () => {
    const calls: ToolCallLike[] = [
      { name: "generate_image", input: {}, result: "图片已保存到: /Users/me/cat.png\nprompt: cat" },
      { name: "process_image", input: { output_path: "/Users/me/small.jpg" }, result: "done" },
      { name: "process_image", input: {}, result: "Image processed successfully: /Users/me/p.webp" },
      { name: "computer", input: {}, result: "Screenshot saved to: /tmp/shot.png" },
      { name: "fs__write", input: { destination: "/srv/out.json", mode: "x" }, result: "saved to `/srv/other.csv`" },
    ];
    expect(extractOperatedFiles(calls).map((f) => f.path)).toEqual([
      "/Users/me/cat.png",
      "/Users/me/small.jpg",
      "/Users/me/p.webp",
      "/tmp/shot.png",
      "/srv/out.json",
      "/srv/other.csv",
    ]);
  });

  it("reads a command's standard output and its own targets, and ignores a failed run", () => {
    const calls: ToolCallLike[] = [
      run(
        "python3 /w/gen.py --out '/Users/me/Desktop/sales.xlsx'",
        "stdout:\n已保存到 /Users/me/Desktop/chart.png\n\nstderr:\nwarning: saved to /x/ignored.txt\n\nexit code: 0",
      ),
      run("touch /Users/me/Desktop/nope.pdf", "stdout:\n\nexit code: 1"),
      run("echo hi > /Users/me/Desktop/blocked.txt", "stderr:\n[sandbox-blocked] denied"),
    ];
    expect(extractOperatedFiles(calls).map((f) => f.path)).toEqual(["/Users/me/Desktop/chart.png", "/Users/me/Desktop/sales.xlsx"]);
  });

  it("drops a script that the turn wrote and then ran, keeping what it made", () => {
    const calls: ToolCallLike[] = [
      { name: "write_file", input: { path: "/w/make_excel.py" }, result: "ok" },
      run("cd /w && python3 make_excel.py", "stdout:\n输出文件：/w/report.xlsx\nexit code: 0"),
    ];
    expect(extractOperatedFiles(calls)).toEqual([{ path: "/w/report.xlsx", operation: "create" }]);
    expect(extractOperatedFiles(calls, { mode: "file-ops" }).map((f) => f.path)).toEqual(["/w/make_excel.py", "/w/report.xlsx"]);
  });

  it("turns a copy into its target and forgets the source; copies outside the writable folders can be dropped", () => {
    const calls: ToolCallLike[] = [
      { name: "write_file", input: { path: "/w/report.pdf" }, result: "ok" },
      run(`cp -r /w/report.pdf "/Users/me/Desktop/Q3 reports"`),
      run("cp /w/report.pdf ~/Desktop/final.pdf"),
      run("mv /w/notes.txt /opt/shared/"),
    ];
    expect(extractOperatedFiles(calls).map((f) => f.path)).toEqual([
      "/Users/me/Desktop/Q3 reports/report.pdf",
      "~/Desktop/final.pdf",
      "/opt/shared/notes.txt",
    ]);
    const scoped = extractOperatedFiles(calls, { dropCopiesOutside: { dirs: ["/Users/me/Desktop/"], home: "/Users/me" } });
    expect(scoped.map((f) => f.path)).toEqual(["/Users/me/Desktop/Q3 reports/report.pdf", "~/Desktop/final.pdf"]);
  });

  it("takes absolute paths with an extension from other commands, by mode", () => {
    const calls: ToolCallLike[] = [
      run("pandoc in.md -o /Users/me/out.docx && cat /Users/me/readme.txt; tar czf /Users/me/pack.tar.gz /w"),
      run("sort data.csv > /tmp/work/sorted.csv"),
      run("node build.js > /Users/me/build.log"),
    ];
    expect(extractOperatedFiles(calls).map((f) => f.path)).toEqual(["/Users/me/out.docx"]);
    expect(extractOperatedFiles(calls, { mode: "file-ops" }).map((f) => f.path)).toEqual([
      "/Users/me/out.docx",
      "/Users/me/pack.tar.gz",
      "/tmp/work/sorted.csv",
    ]);
  });
});
