// Pictures as the agent loop takes them: Base64 data without the data-URL
// prefix, read from a file when the message only keeps the file.

import { fs } from "../../platform";

export function bytesToBase64(bytes: Uint8Array): string {
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

/** The file's bytes as Base64; null when it cannot be read. */
export async function readFileAsBase64(path: string): Promise<string | null> {
  try {
    return bytesToBase64(await fs.readFile(path));
  } catch {
    return null;
  }
}
