import { execFileSync } from "node:child_process";
import * as nodeFs from "node:fs";
import { zipSync } from "fflate";
import * as XLSX from "xlsx";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { editFileTool, findFilesTool, listDirectoryTool, readFileTool, resetEditLocks, searchFilesTool, writeFileTool, writeGuardHook } from "./fileTools";
import { installRealPlatform, type RealPlatform } from "./testing";
import type { ToolInput } from "./types";

let real: RealPlatform;

beforeEach(() => {
  real = installRealPlatform();
  resetEditLocks();
});

afterEach(() => {
  real.dispose();
});

function put(name: string, data: string | Uint8Array): string {
  const file = real.at(name);
  nodeFs.mkdirSync(file.slice(0, file.lastIndexOf("/")), { recursive: true });
  nodeFs.writeFileSync(file, data);
  return file;
}

const read = (input: ToolInput) => readFileTool.execute(input);

/** A one-page PDF showing `text` in Helvetica, with a correct cross-reference table. */
function makePdf(text: string): string {
  const stream = `BT /F1 24 Tf 72 720 Td (${text}) Tj ET`;
  const objects = [
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
    `<< /Length ${stream.length} >>\nstream\n${stream}\nendstream`,
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  ];
  let pdf = "%PDF-1.4\n";
  const offsets: number[] = [];
  objects.forEach((body, i) => {
    offsets.push(pdf.length);
    pdf += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = pdf.length;
  pdf += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const offset of offsets) pdf += `${String(offset).padStart(10, "0")} 00000 n \n`;
  pdf += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return pdf;
}

const encode = (text: string) => new TextEncoder().encode(text);

function docxXml(...paragraphs: string[]): string {
  const body = paragraphs.map((p) => `<w:p><w:pPr><w:jc w:val="left"/></w:pPr>${p}</w:p>`).join("");
  return `<?xml version="1.0" encoding="UTF-8"?><w:document xmlns:w="x"><w:body>${body}</w:body></w:document>`;
}

describe("read_file", () => {
  const twelveLines = Array.from({ length: 12 }, (_, i) => `line ${i}`).join("\n");

  it("reads a text file whole, or the lines asked for with a header", async () => {
    const file = put("notes.txt", twelveLines);
    expect(await read({ path: file })).toBe(twelveLines);
    expect(await read({ path: file, offset: 10, limit: 5 })).toBe(`[File: ${file} | 85B | Lines 10-11 of 12 total]\nline 10\nline 11`);
    expect(await read({ path: file, offset: -3.7, limit: 1.9 })).toBe(`[File: ${file} | 85B | Lines 0-0 of 12 total]\nline 0`);
  });

  it("answers a text over 256 KiB with its size and line count unless a part is asked for", async () => {
    const file = put("big.log", Array.from({ length: 6000 }, (_, i) => `${i}`.padEnd(50, ".")).join("\n"));
    expect(await read({ path: file })).toBe(
      "File is too large to read at once (298.8KB, 6000 lines). Use offset and limit parameters to read specific portions, or use search_files to find relevant content.\n" +
        "Example: read_file(path, offset=0, limit=2000) to read the first 2000 lines.",
    );
    const part = (await read({ path: file, limit: 2000 })) as string;
    expect(part.split("\n")[0]).toBe(`[File: ${file} | 298.8KB | Lines 0-1999 of 6000 total]`);
    expect(part.split("\n")).toHaveLength(2001);
  });

  it("answers an image with a text block and the image itself", async () => {
    const bytes = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 1, 2, 3]);
    const file = put("dot.png", bytes);
    expect(await read({ path: file })).toEqual([
      { type: "text", text: `Image: ${file} (0KB, image/png)` },
      { type: "image", source: { type: "base64", media_type: "image/png", data: Buffer.from(bytes).toString("base64") } },
    ]);
  });

  it("extracts the text of a PDF with pdftotext", async () => {
    const file = put("paper.pdf", makePdf("Hello from a PDF"));
    expect(((await read({ path: file })) as string).trim()).toBe("Hello from a PDF");
  });

  it("gives the Debian install hint for a PDF nothing can read", async () => {
    const file = put("broken.pdf", "not a pdf at all");
    expect(await read({ path: file })).toBe(
      "Error: Cannot read PDF as text. Install pdftotext (apt-get install poppler-utils) or: pip3 install pdfplumber",
    );
  });

  it("lists every sheet of a workbook, 500 rows each", async () => {
    const book = XLSX.utils.book_new();
    const rows = Array.from({ length: 502 }, (_, i) => [`r${i}`, i === 0 ? "" : i, "x"]);
    XLSX.utils.book_append_sheet(book, XLSX.utils.aoa_to_sheet(rows), "Data");
    XLSX.utils.book_append_sheet(book, XLSX.utils.aoa_to_sheet([["名称", "数量"], ["苹果", 3]]), "汇总");
    const file = put("book.xlsx", new Uint8Array(XLSX.write(book, { type: "array", bookType: "xlsx" })));
    const lines = ((await read({ path: file })) as string).split("\n");
    expect(lines.slice(0, 3)).toEqual(["=== Sheet: Data ===", "r0\t\tx", "r1\t1\tx"]);
    expect(lines.slice(500, 506)).toEqual(["r499\t499\tx", "[... 2 more rows omitted ...]", "=== Sheet: 汇总 ===", "名称\t数量", "苹果\t3"]);
  });

  it("reads the paragraphs of a word-processor file", async () => {
    const xml = docxXml('<w:r><w:t>第一段</w:t></w:r><w:r><w:t xml:space="preserve"> 续写</w:t></w:r>', "<w:r><w:tab/></w:r>", "<w:r><w:t>R&amp;D</w:t></w:r>");
    const file = put("memo.docx", zipSync({ "[Content_Types].xml": encode("<Types/>"), "word/document.xml": encode(xml) }));
    expect(await read({ path: file })).toBe("第一段 续写\nR&amp;D");
  });

  it.each([
    ["a docx without its document part", { "word/styles.xml": encode("<x/>") }, "Error: Invalid docx file — word/document.xml not found."],
    ["a docx with only images", { "word/document.xml": encode(docxXml("<w:r><w:drawing/></w:r>")) }, "Document is empty or contains only images/embedded objects."],
  ])("answers %s", async (_what, entries, expected) => {
    const file = put("x.docx", zipSync(entries));
    expect(await read({ path: file })).toBe(expected);
  });

  it("refuses a docx whose document part inflates beyond 50 MiB", async () => {
    const block = crypto.getRandomValues(new Uint8Array(1024));
    const huge = new Uint8Array(51 * 1024 * 1024);
    for (let i = 0; i < huge.length; i += block.length) huge.set(block, i);
    const file = put("bomb.docx", zipSync({ "word/document.xml": [huge, { level: 1 }] }));
    expect(await read({ path: file })).toBe("Error reading Word file: word/document.xml is larger than 50 MB uncompressed");
  }, 60_000); // builds and inflates 51 MiB: slow on a loaded machine

  it.each([
    ["Python without the module", { stdout: "", stderr: "ModuleNotFoundError: No module named 'pptx'", code: 1 }, "Error: Python module not installed. Run: pip3 install python-pptx"],
    ["a failing script", { stdout: "", stderr: "Traceback: bad file", code: 1 }, "Error extracting pptx: Traceback: bad file"],
    ["no Python", "Failed to spawn command: No such file or directory", "Error: Python3 not available. Install Python and python-pptx to read .pptx files."],
    ["the slides' text", { stdout: "=== Slide 1 ===\n标题\n", stderr: "", code: 0 }, "=== Slide 1 ===\n标题\n"],
  ])("reads a presentation through python3: %s", async (_what, answer, expected) => {
    const file = put("deck.pptx", "PK");
    real.fake.handle("run_argv_command", (args) => {
      expect(args).toMatchObject({ program: "python3", timeout: 30 });
      if (typeof answer === "string") throw answer;
      return answer;
    });
    expect(await read({ path: file })).toBe(expected);
  });

  it("lists archives with unzip and tar", async () => {
    const zip = put("bundle.zip", zipSync({ "docs/readme.md": encode("hi") }));
    expect(await read({ path: zip })).toContain("docs/readme.md");
    put("src/a.txt", "a");
    const tgz = real.at("src.tar.gz");
    execFileSync("tar", ["-czf", tgz, "-C", real.root, "src"]);
    expect(await read({ path: tgz })).toBe("src/\nsrc/a.txt\n");
    expect(await read({ path: put("x.7z", "7z") })).toBe("Archive listing not supported for .7z. Use run_command to extract.");
    expect(await read({ path: put("bad.zip", "not a zip") })).toMatch(/^Error listing archive: /);
  });

  it("reports a file that cannot be read", async () => {
    expect(await read({ path: real.at("missing.txt") })).toBe(
      `Error reading file: failed to get metadata of ${real.at("missing.txt")}: No such file or directory`,
    );
    expect(await read({ path: real.at("old.doc") })).toBe("Error: Unsupported Office format: .doc");
  });
});

describe("write_file", () => {
  it("creates the missing folders and reports the characters written, and whether the file is new", async () => {
    const file = real.at("deep/er/out.md");
    expect(await writeFileTool.execute({ path: file, content: "# 标题\n" })).toBe(`Successfully wrote 5 characters to ${file} (new file)`);
    expect(nodeFs.readFileSync(file, "utf8")).toBe("# 标题\n");
    expect(await writeFileTool.execute({ path: file, content: "x" })).toBe(`Successfully wrote 1 characters to ${file}`);
  });

  it("puts a byte-order mark before a CSV once", async () => {
    const file = real.at("table.csv");
    await writeFileTool.execute({ path: file, content: "a,b\n1,2\n" });
    expect(nodeFs.readFileSync(file)).toEqual(Buffer.from("\uFEFFa,b\n1,2\n"));
    await writeFileTool.execute({ path: file, content: "\uFEFFa,b\n" });
    expect(nodeFs.readFileSync(file, "utf8")).toBe("\uFEFFa,b\n");
  });

  it("refuses binary formats", async () => {
    expect(await writeFileTool.execute({ path: real.at("r.DOCX"), content: "x" })).toBe(
      "Error: write_file only writes plain text. Cannot create .docx files directly. Use run_command to execute a script that generates the binary file programmatically.",
    );
    expect(nodeFs.existsSync(real.at("r.DOCX"))).toBe(false);
  });

  it("is guarded against overwriting files of 8 KiB or more", async () => {
    const event = (path: string) => ({ type: "preToolCall" as const, timestamp: 0, conversationId: "c", toolName: "write_file", toolInput: { path, content: "new" } });
    const big = put("big.md", "x".repeat(10 * 1024));
    const small = put("small.md", "x".repeat(4 * 1024));
    const blocked = await writeGuardHook(event(big));
    expect(blocked.blocked).toBe(true);
    expect(blocked.blockReason).toBe(
      `Error: write_file rejected — ${big} already exists (10.0KB). Full-file overwrite would silently drop sections the user did not ask to change. Use edit_file with old_content + new_content to replace only what needs to change. If a complete rewrite is genuinely intended, delete the file via run_command first, then write_file.`,
    );
    expect((await writeGuardHook(event(small))).blocked).toBeUndefined();
    expect((await writeGuardHook(event(real.at("new.md")))).blocked).toBeUndefined();
    nodeFs.rmSync(big);
    expect((await writeGuardHook(event(big))).blocked).toBeUndefined();
    expect((await writeGuardHook({ ...event(small), toolName: "edit_file" })).blocked).toBeUndefined();
  });
});

describe("edit_file", () => {
  const edit = (input: ToolInput, loopId?: string) => editFileTool.execute(input, loopId ? { loopId } : undefined);

  it("replaces the one occurrence literally", async () => {
    const file = put("app.ts", "const price = 1;\nconst tax = 2;\n");
    expect(await edit({ path: file, old_content: "const price = 1;", new_content: "const price = '$&$1';\n// note" })).toBe(
      `Successfully edited ${file}: replaced 1 line(s) with 2 line(s)`,
    );
    expect(nodeFs.readFileSync(file, "utf8")).toBe("const price = '$&$1';\n// note\nconst tax = 2;\n");
  });

  it.each([
    ["a text found twice", "let a = 1;\nlet a = 1;\n", "let a = 1;", "Error: old_content matches 2 locations. Please provide more surrounding context to make the match unique."],
    [
      "a text found nowhere but close to a line",
      "function total(items) {\n  return sum(items);\n}\n",
      "  return sum(item);",
      'Error: old_content not found in file. Make sure it matches exactly, including whitespace and indentation.\nMost similar line found:\n"return sum(items);"',
    ],
    ["a text like nothing", "alpha\nbeta\n", "zzzz", "Error: old_content not found in file. Make sure it matches exactly, including whitespace and indentation."],
    ["an empty text", "alpha\n", "", "Error: old_content must not be empty"],
  ])("refuses %s and leaves the file as it was", async (_what, content, oldContent, expected) => {
    const file = put("f.txt", content);
    expect(await edit({ path: file, old_content: oldContent, new_content: "CHANGED" })).toBe(expected);
    expect(nodeFs.readFileSync(file, "utf8")).toBe(content);
  });

  it("reports a missing file", async () => {
    expect(await edit({ path: real.at("nope.txt"), old_content: "a", new_content: "b" })).toBe(`Error: File not found: ${real.at("nope.txt")}`);
  });

  it("keeps a second run out of a file another run is writing", async () => {
    const file = put("shared.md", "v1\n");
    let release!: () => void;
    const held = new Promise<void>((resolve) => (release = resolve));
    let writes = 0;
    real.fake.handle("plugin:fs|write_text_file", async ({ path, data }) => {
      if (++writes === 1) await held; // only the first writer is slow
      nodeFs.writeFileSync(String(path), String(data));
      return null;
    });
    const first = writeFileTool.execute({ path: file, content: "v2\n" }, { loopId: "loop-a" });
    await new Promise((resolve) => setTimeout(resolve, 20));
    const conflict = `Error: ${file} 正在被其他代理编辑，请稍后重试。`;
    expect(await edit({ path: file, old_content: "v1", new_content: "v3" }, "loop-b")).toBe(conflict);
    // A sub-agent (no loop) neither meets the lock nor frees it.
    expect(await edit({ path: file, old_content: "v1", new_content: "v1b" })).toMatch(/^Successfully edited/);
    expect(await edit({ path: file, old_content: "v1b", new_content: "v3" }, "loop-b")).toBe(conflict);
    release();
    expect(await first).toBe(`Successfully wrote 3 characters to ${file}`);
    expect(await edit({ path: file, old_content: "v2", new_content: "v3" }, "loop-b")).toMatch(/^Successfully edited/);
    expect(nodeFs.readFileSync(file, "utf8")).toBe("v3\n");
  });
});

describe("list_directory", () => {
  it("lists entries by name ignoring case, folders marked", async () => {
    put("dir/b.txt", "b");
    put("dir/A.txt", "a");
    nodeFs.mkdirSync(real.at("dir/c"));
    expect(await listDirectoryTool.execute({ path: real.at("dir") })).toBe("[FILE] A.txt\n[FILE] b.txt\n[DIR] c");
  });

  it("says when a folder is empty or cannot be listed", async () => {
    nodeFs.mkdirSync(real.at("empty"));
    expect(await listDirectoryTool.execute({ path: real.at("empty") })).toBe(`Directory "${real.at("empty")}" is empty.`);
    expect(await listDirectoryTool.execute({ path: real.at("none") })).toMatch(/^Error listing directory: .*No such file or directory$/);
  });
});

describe("search_files", () => {
  it("finds a pattern holding a single quote", async () => {
    const file = put("src/a.txt", "nothing\nit's here\n");
    expect(await searchFilesTool.execute({ pattern: "it's", path: real.at("src") })).toBe(`Found 1 matches:\n${file}:2:it's here`);
  });

  it("never lets a pattern or folder beginning with '-' become an option", async () => {
    put("-dir/opts.txt", "use -v for more\n");
    expect(await searchFilesTool.execute({ pattern: "-v", path: "-dir" })).toBe("Found 1 matches:\n./-dir/opts.txt:1:use -v for more");
  });

  it("keeps to the included files and stops at the limit", async () => {
    put("p/a.ts", "todo 1\ntodo 2\ntodo 3\n");
    put("p/b.py", "todo 4\n");
    const out = (await searchFilesTool.execute({ pattern: "todo", path: real.at("p"), include: "*.ts", max_results: 2 })) as string;
    expect(out.split("\n")).toEqual(["Found 2+ matches:", `${real.at("p/a.ts")}:1:todo 1`, `${real.at("p/a.ts")}:2:todo 2`]);
  });

  it("says when nothing matches, and passes grep's complaint on", async () => {
    put("q/a.txt", "alpha\n");
    expect(await searchFilesTool.execute({ pattern: "omega", path: real.at("q") })).toBe("No matches found.");
    expect(await searchFilesTool.execute({ pattern: "x", path: real.at("missing") })).toBe(
      `Error: grep: ${real.at("missing")}: No such file or directory`,
    );
  });
});

describe("find_files", () => {
  it("finds names outside node_modules and .git, up to the limit", async () => {
    put("w/src/a.ts", "");
    put("w/src/deep/b.ts", "");
    put("w/node_modules/x/c.ts", "");
    put("w/.git/d.ts", "");
    put("w/readme.md", "");
    const found = (await findFilesTool.execute({ pattern: "*.ts", path: real.at("w") })) as string;
    const [head, ...paths] = found.split("\n");
    expect(head).toBe("Found 2 files:");
    expect(paths.sort()).toEqual([real.at("w/src/a.ts"), real.at("w/src/deep/b.ts")]);
    expect(((await findFilesTool.execute({ pattern: "*.ts", path: real.at("w"), max_results: 1 })) as string).split("\n")[0]).toBe(
      "Found 1+ files:",
    );
    expect(await findFilesTool.execute({ pattern: "*.rs", path: real.at("w") })).toBe("No files found matching the pattern.");
  });
});
