// Path helpers for the whole interface. Paths are text with "/" as the
// separator; Windows paths are accepted and turned into that form. Only
// `ensureParentDir` and `loadImageAsObjectUrl` touch the file system.

import { fs } from "../platform";

export const IMAGE_MIME_TYPES: Readonly<Record<string, string>> = {
  png: "image/png",
  jpg: "image/jpeg",
  jpeg: "image/jpeg",
  gif: "image/gif",
  svg: "image/svg+xml",
  webp: "image/webp",
  bmp: "image/bmp",
  ico: "image/x-icon",
};

export function toForwardSlashes(path: string): string {
  return path.replace(/\\/g, "/");
}

/** The last named segment ("b" of "/a/b/"); the input itself when it has none. */
export function basename(path: string): string {
  const segments = toForwardSlashes(path).split("/").filter((s) => s !== "");
  return segments.length > 0 ? segments[segments.length - 1] : path;
}

/** The text before the last "/"; "/" for an entry of the root and for a bare name. */
export function dirname(path: string): string {
  const normalised = toForwardSlashes(path);
  const last = normalised.lastIndexOf("/");
  return last <= 0 ? "/" : normalised.slice(0, last);
}

/** The parts joined with "/", each run of slashes reduced to one; "." and ".." are left alone. */
export function joinPath(...parts: string[]): string {
  return parts.map(toForwardSlashes).join("/").replace(/\/{2,}/g, "/");
}

/** An absolute path with its "." and ".." segments applied ("/a/b/../c" is "/a/c"); ".." at the root stays there. */
export function resolveDots(path: string): string {
  const out: string[] = [];
  for (const segment of path.split("/")) {
    if (segment === "" || segment === ".") continue;
    if (segment === "..") out.pop();
    else out.push(segment);
  }
  return `/${out.join("/")}`;
}

/** Starts at the root, or with a drive letter, ":" and a separator. */
export function isAbsolutePath(path: string): boolean {
  return path.startsWith("/") || /^[A-Za-z]:[\\/]/.test(path);
}

/** The user's name as the home folder gives it; "user" when it gives none. */
export function userNameFromHome(home: string): string {
  const segments = toForwardSlashes(home).split("/").filter((s) => s !== "");
  return segments.length > 0 ? segments[segments.length - 1] : "user";
}

/** Creates the folder a file goes into, with its parents. */
export async function ensureParentDir(filePath: string): Promise<void> {
  const dir = dirname(filePath);
  if (dir === "/" || dir === "") return;
  await fs.mkdir(dir, { recursive: true });
}

/** The lower-case text after the last "." of the file name; "" when it has none. */
export function extensionOf(path: string): string {
  const name = basename(path);
  const dot = name.lastIndexOf(".");
  // A leading dot names a hidden file (".bashrc"), not an extension.
  return dot <= 0 ? "" : name.slice(dot + 1).toLowerCase();
}

/**
 * Reads an image file into an object URL. The caller releases the URL
 * (`URL.revokeObjectURL`) when the view that shows it goes away.
 */
export async function loadImageAsObjectUrl(path: string): Promise<string> {
  const bytes = await fs.readFile(path);
  const type = IMAGE_MIME_TYPES[extensionOf(path)] ?? "image/png";
  return URL.createObjectURL(new Blob([bytes as BlobPart], { type }));
}
