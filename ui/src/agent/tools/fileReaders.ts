// Readers behind read_file for what is not plain text: images, PDF, office
// documents and archives. Each answers the text the model reads; failures
// are result texts too.

import { unzipSync } from "fflate";
import { fs, invoke, path as platformPath } from "../../platform";
import type { ToolResultBlock } from "../../conversations/records";
import { imageToolProgram, isMacOS, isNetworkIsolationActive, isSandboxActive } from "../sandbox";

interface CommandOutput {
  stdout: string;
  stderr: string;
  code: number;
}

export const IMAGE_TYPES: Readonly<Record<string, string>> = {
  ".png": "image/png",
  ".jpg": "image/jpeg",
  ".jpeg": "image/jpeg",
  ".gif": "image/gif",
  ".webp": "image/webp",
  ".bmp": "image/bmp",
  ".svg": "image/svg+xml",
};

export const ARCHIVE_TYPES: ReadonlySet<string> = new Set([".zip", ".tar", ".tar.gz", ".tgz", ".gz", ".7z", ".rar"]);

const IMAGE_SHRINK_BYTES = 2_097_152;
const IMAGE_SHRINK_WIDTH = 1280;
const SHEET_ROW_LIMIT = 500;
/** A docx whose document part inflates beyond this is refused instead of unpacked. */
const DOCX_MAX_XML_BYTES = 50 * 1024 * 1024;

/** Runs a program with an argument vector through the native runner, sandboxed as commands are. */
function runArgv(program: string, args: string[], timeout: number): Promise<CommandOutput> {
  return invoke<CommandOutput>("run_argv_command", {
    program,
    args,
    cwd: null,
    timeout,
    sandboxEnabled: isSandboxActive(),
    networkIsolation: isNetworkIsolationActive(),
  });
}

function errorMessage(reason: unknown): string {
  if (reason instanceof Error) return reason.message;
  return typeof reason === "string" ? reason : String(reason);
}

function bytesToBase64(bytes: Uint8Array): string {
  let binary = "";
  for (let i = 0; i < bytes.length; i += 8192) binary += String.fromCharCode(...bytes.subarray(i, i + 8192));
  return btoa(binary);
}

/** Shrinks an image to 1280 pixels wide with the image tool, keeping its format; null when that fails. */
async function shrinkImage(bytes: Uint8Array): Promise<Uint8Array | null> {
  let file: string | null = null;
  try {
    file = await platformPath.join(await platformPath.tempDir(), `tarvolen-resize-${Date.now()}.png`);
    await fs.writeFile(file, bytes);
    const out = await runArgv(await imageToolProgram(), ["--resampleWidth", String(IMAGE_SHRINK_WIDTH), file, "--out", file], 15);
    if (out.code !== 0) return null;
    return await fs.readFile(file);
  } catch {
    return null;
  } finally {
    if (file !== null) await fs.remove(file).catch(() => undefined);
  }
}

export async function readImage(path: string, mediaType: string): Promise<ToolResultBlock[]> {
  let bytes = await fs.readFile(path);
  let shrunk = false;
  if (bytes.length > IMAGE_SHRINK_BYTES) {
    const smaller = await shrinkImage(bytes);
    if (smaller) {
      bytes = smaller;
      shrunk = true;
    }
  }
  const label = `Image: ${path} (${Math.round(bytes.length / 1024)}KB, ${mediaType})${shrunk ? " (auto-resized to 1280px width)" : ""}`;
  return [
    { type: "text", text: label },
    { type: "image", source: { type: "base64", media_type: mediaType, data: bytesToBase64(bytes) } },
  ];
}

const PDF_SCRIPT = [
  "import sys, pdfplumber",
  "with pdfplumber.open(sys.argv[1]) as pdf:",
  '    print("\\n".join((page.extract_text() or "") for page in pdf.pages))',
].join("\n");

async function textOf(program: string, args: string[]): Promise<string | null> {
  try {
    const out = await runArgv(program, args, 30);
    return out.code === 0 && out.stdout.trim() !== "" ? out.stdout : null;
  } catch {
    return null;
  }
}

export async function readPdf(path: string): Promise<string> {
  return (
    (await textOf("pdftotext", [path, "-"])) ??
    (await textOf("python3", ["-c", PDF_SCRIPT, path])) ??
    `Error: Cannot read PDF as text. Install pdftotext (${isMacOS() ? "brew install poppler" : "apt-get install poppler-utils"}) or: pip3 install pdfplumber`
  );
}

export async function readSpreadsheet(path: string): Promise<string> {
  try {
    const XLSX = await import("xlsx");
    const workbook = XLSX.read(await fs.readFile(path), { type: "array" });
    const lines: string[] = [];
    for (const name of workbook.SheetNames) {
      lines.push(`=== Sheet: ${name} ===`);
      const rows = XLSX.utils.sheet_to_json<unknown[]>(workbook.Sheets[name], { header: 1, defval: "", raw: false });
      for (const row of rows.slice(0, SHEET_ROW_LIMIT)) lines.push(row.map((cell) => String(cell ?? "")).join("\t"));
      if (rows.length > SHEET_ROW_LIMIT) lines.push(`[... ${rows.length - SHEET_ROW_LIMIT} more rows omitted ...]`);
    }
    return lines.join("\n");
  } catch (reason) {
    return `Error reading Excel file: ${errorMessage(reason)}`;
  }
}

const DOCUMENT_PART = "word/document.xml";

/** The text of the paragraphs of "word/document.xml", one line per paragraph with text. */
function docxParagraphs(xml: string): string[] {
  const lines: string[] = [];
  for (const piece of xml.split(/<w:p(?=[\s>])/)) {
    let text = "";
    for (const run of piece.matchAll(/<w:t(?:\s[^>]*)?>([^<]*)<\/w:t>/g)) text += run[1];
    if (text.trim() !== "") lines.push(text);
  }
  return lines;
}

export async function readDocx(path: string): Promise<string> {
  try {
    let oversized = false;
    // Only the document part is inflated, and only when its declared size is
    // reasonable: fflate inflates into a buffer of exactly the declared size.
    const files = unzipSync(await fs.readFile(path), {
      filter: (file) => {
        if (file.name !== DOCUMENT_PART) return false;
        if (file.originalSize > DOCX_MAX_XML_BYTES) {
          oversized = true;
          return false;
        }
        return true;
      },
    });
    if (oversized) return `Error reading Word file: ${DOCUMENT_PART} is larger than 50 MB uncompressed`;
    const xml = files[DOCUMENT_PART];
    if (!xml) return `Error: Invalid docx file — ${DOCUMENT_PART} not found.`;
    const lines = docxParagraphs(new TextDecoder().decode(xml));
    return lines.length === 0 ? "Document is empty or contains only images/embedded objects." : lines.join("\n");
  } catch (reason) {
    return `Error reading Word file: ${errorMessage(reason)}`;
  }
}

const PPTX_SCRIPT = [
  "import sys",
  "from pptx import Presentation",
  "prs = Presentation(sys.argv[1])",
  "for i, slide in enumerate(prs.slides, 1):",
  '    print(f"=== Slide {i} ===")',
  "    for shape in slide.shapes:",
  '        if getattr(shape, "has_text_frame", False) and shape.text_frame.text.strip():',
  "            print(shape.text_frame.text)",
].join("\n");

export async function readPptx(path: string): Promise<string> {
  let out: CommandOutput;
  try {
    out = await runArgv("python3", ["-c", PPTX_SCRIPT, path], 30);
  } catch {
    return "Error: Python3 not available. Install Python and python-pptx to read .pptx files.";
  }
  if (out.code === 0 && out.stdout.trim() !== "") return out.stdout;
  if (out.stderr.includes("ModuleNotFoundError")) return "Error: Python module not installed. Run: pip3 install python-pptx";
  return `Error extracting pptx: ${out.stderr.slice(0, 500) || "Unknown error"}`;
}

export async function listArchive(path: string, extension: string): Promise<string> {
  let program: string;
  let args: string[];
  if (extension === ".zip") [program, args] = ["unzip", ["-l", path]];
  else if (extension === ".tar" || extension === ".tar.gz" || extension === ".tgz") [program, args] = ["tar", ["-tf", path]];
  else if (extension === ".gz") [program, args] = ["file", [path]];
  else return `Archive listing not supported for ${extension}. Use run_command to extract.`;
  let out: CommandOutput;
  try {
    out = await runArgv(program, args, 15);
  } catch {
    return "Error: Could not list archive contents.";
  }
  if (out.code === 0) return out.stdout.trim() === "" ? "Archive is empty." : out.stdout;
  return `Error listing archive: ${out.stderr || "Unknown error"}`;
}
