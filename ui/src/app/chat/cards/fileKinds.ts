// What a produced file is, by its extension: the label and category its card
// shows, the application its open button names, and whether it is a picture.

import { extensionOf } from "../../../base/pathUtils";
import { formatMessage, getMessages, type Messages } from "../../../settings/i18n";


export type FileCategory =
  | "Code"
  | "Config"
  | "Document"
  | "Text"
  | "Image"
  | "Style"
  | "Presentation"
  | "Spreadsheet"
  | "File";

export interface FileKind {
  label: string;
  category: FileCategory;
}

const CATEGORY_OF: Readonly<Record<string, FileCategory>> = {
  ts: "Code", tsx: "Code", js: "Code", jsx: "Code", py: "Code", rs: "Code", go: "Code", java: "Code", cpp: "Code", c: "Code", h: "Code",
  json: "Config", yaml: "Config", yml: "Config", toml: "Config", xml: "Config",
  html: "Code", htm: "Code",
  md: "Document",
  txt: "Text", log: "Text",
  png: "Image", jpg: "Image", jpeg: "Image", gif: "Image", webp: "Image", bmp: "Image", svg: "Image",
  css: "Style", scss: "Style", less: "Style",
  pptx: "Presentation", ppt: "Presentation",
  docx: "Document", doc: "Document",
  xlsx: "Spreadsheet", xls: "Spreadsheet",
  pdf: "Document",
};

const LABEL_OF: Readonly<Record<string, string>> = {
  html: "HTML", htm: "HTML", md: "MD",
  css: "CSS", scss: "CSS", less: "CSS",
  pptx: "PPTX", ppt: "PPTX", docx: "DOCX", doc: "DOCX", xlsx: "XLSX", xls: "XLSX", pdf: "PDF",
};

const APP_OF: Readonly<Record<string, string>> = {
  pptx: "PowerPoint", ppt: "PowerPoint",
  xlsx: "Excel", xls: "Excel", csv: "Excel",
  docx: "Word", doc: "Word",
  pdf: "", html: "", htm: "",
};

/** Applications named by the system's own word for them, in the interface's language. */
const SYSTEM_APP_OF: Readonly<Record<string, "openWithPreviewApp" | "openWithBrowserApp">> = {
  pdf: "openWithPreviewApp",
  html: "openWithBrowserApp", htm: "openWithBrowserApp",
};

const IMAGE_EXTENSIONS = ["png", "jpg", "jpeg", "gif", "webp", "bmp"];

export function fileKind(path: string): FileKind {
  const ext = extensionOf(path);
  const category = Object.hasOwn(CATEGORY_OF, ext) ? CATEGORY_OF[ext] : "File";
  const label = Object.hasOwn(LABEL_OF, ext) ? LABEL_OF[ext] : ext ? ext.toUpperCase() : "FILE";
  return { label, category };
}

/** The open button's text: "Open with Excel" and the like, or null when the extension names no application. */
export function openWithText(path: string, t: Messages = getMessages()): string | null {
  const ext = extensionOf(path);
  if (!Object.hasOwn(APP_OF, ext)) return null;
  const name = Object.hasOwn(SYSTEM_APP_OF, ext) ? t.chat[SYSTEM_APP_OF[ext]] : APP_OF[ext];
  return formatMessage(t.chat.openWithApp, { name });
}

export function isImageFile(path: string): boolean {
  return IMAGE_EXTENSIONS.includes(extensionOf(path));
}

/** The name without its extension (the whole name when it has none). */
export function nameWithoutExtension(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot <= 0 ? name : name.slice(0, dot);
}
