// What a previewed path is, judged from its name alone: the view that shows
// it, the highlighter language of the code view, the header's title.

import { basename, extensionOf } from "../../base/pathUtils";

export type PreviewKind =
  | "image"
  | "markdown"
  | "html"
  | "pdf"
  | "docx"
  | "pptx"
  | "xlsx"
  | "csv"
  | "code"
  | "text"
  | "unsupported";

/** The title of an image handed over as a data URL, which has no file name. */
export const DATA_IMAGE_TITLE = "图片预览";

const KIND_OF_EXTENSION: ReadonlyMap<string, PreviewKind> = new Map(
  (
    [
      ["markdown", ["md"]],
      ["html", ["html", "htm"]],
      ["pdf", ["pdf"]],
      ["docx", ["docx"]],
      ["pptx", ["pptx", "ppt"]],
      ["xlsx", ["xlsx", "xls"]],
      ["csv", ["csv"]],
      [
        "code",
        [
          "ts", "tsx", "js", "jsx", "py", "rs", "go", "java", "cpp", "c", "h", "json", "yaml", "yml", "toml",
          "xml", "css", "scss", "less", "sh", "bash", "zsh", "sql", "graphql", "rb", "php", "swift", "kt",
        ],
      ],
      ["image", ["png", "jpg", "jpeg", "gif", "svg", "webp", "ico", "bmp"]],
      ["text", ["txt", "log"]],
    ] as const
  ).flatMap(([kind, extensions]) => extensions.map((extension): [string, PreviewKind] => [extension, kind])),
);

const LANGUAGE_OF_EXTENSION: Readonly<Record<string, string>> = {
  ts: "typescript",
  tsx: "tsx",
  js: "javascript",
  jsx: "jsx",
  py: "python",
  json: "json",
  yaml: "yaml",
  yml: "yaml",
  html: "html",
  css: "css",
  sh: "bash",
  bash: "bash",
};

/** Kinds whose views read the file themselves; the panel only hands them the path. */
export const SELF_READING_KINDS: ReadonlySet<PreviewKind> = new Set(["pdf", "docx", "pptx", "xlsx"]);

export function isDataImageUrl(path: string): boolean {
  return path.startsWith("data:image/");
}

export function detectPreviewKind(path: string | null | undefined): PreviewKind {
  if (!path) return "unsupported";
  if (isDataImageUrl(path)) return "image";
  return KIND_OF_EXTENSION.get(extensionOf(path)) ?? "unsupported";
}

/** The highlighter language of a code file; unknown extensions are passed on as they are. */
export function previewLanguageFor(path: string): string {
  const extension = extensionOf(path);
  if (!extension) return "text";
  return Object.hasOwn(LANGUAGE_OF_EXTENSION, extension) ? LANGUAGE_OF_EXTENSION[extension] : extension;
}

export function previewTitle(path: string): string {
  return isDataImageUrl(path) ? DATA_IMAGE_TITLE : basename(path);
}
