// What a produced file is, by its extension: the label and category its card
// shows, the application its open button names, and whether it is a picture.

import { extensionOf } from "../../../base/pathUtils";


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
  pdf: "预览",
  html: "浏览器", htm: "浏览器",
};

const IMAGE_EXTENSIONS = ["png", "jpg", "jpeg", "gif", "webp", "bmp"];

export function fileKind(path: string): FileKind {
  const ext = extensionOf(path);
  const category = Object.hasOwn(CATEGORY_OF, ext) ? CATEGORY_OF[ext] : "File";
  const label = Object.hasOwn(LABEL_OF, ext) ? LABEL_OF[ext] : ext ? ext.toUpperCase() : "FILE";
  return { label, category };
}

/** The open button's text: "用 Excel 打开" and the like, or null when the extension names no application. */
export function openWithText(path: string): string | null {
  const ext = extensionOf(path);
  return Object.hasOwn(APP_OF, ext) ? `用 ${APP_OF[ext]} 打开` : null;
}

export function isImageFile(path: string): boolean {
  return IMAGE_EXTENSIONS.includes(extensionOf(path));
}

/** The name without its extension (the whole name when it has none). */
export function nameWithoutExtension(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot <= 0 ? name : name.slice(0, dot);
}
