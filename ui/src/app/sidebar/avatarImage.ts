// The profile picture: picked through the system's file dialog, read from
// disk and scaled down before it is stored, so that a large photo cannot
// fill local storage (the settings record keeps the picture as a data URL).

import { dialog, fs } from "../../platform";
import { IMAGE_MIME_TYPES } from "../../base/pathUtils";

export const AVATAR_MAX_SIDE = 256;

/** The chosen file could be read but is no picture this view can draw. */
export class UnreadableImageError extends Error {
  constructor() {
    super("the file is not a picture this view can read");
    this.name = "UnreadableImageError";
  }
}

const extensionOf = (path: string) => path.slice(path.lastIndexOf(".") + 1).toLowerCase();

/** The size an image of `width` × `height` is drawn at: at most `max` on its longer side, never enlarged. */
export function fitWithin(width: number, height: number, max = AVATAR_MAX_SIDE): { width: number; height: number } {
  const longer = Math.max(width, height);
  if (longer <= max || longer === 0) return { width, height };
  const scale = max / longer;
  return { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)) };
}

function bytesToBase64(bytes: Uint8Array): string {
  let binary = "";
  for (let i = 0; i < bytes.length; i += 8192) binary += String.fromCharCode(...bytes.subarray(i, i + 8192));
  return btoa(binary);
}

/** Draws the image at most AVATAR_MAX_SIDE on its longer side and answers it as a PNG data URL. */
export function scaleImageDataUrl(source: string, max = AVATAR_MAX_SIDE): Promise<string> {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.onload = () => {
      const size = fitWithin(image.naturalWidth, image.naturalHeight, max);
      const canvas = document.createElement("canvas");
      canvas.width = size.width;
      canvas.height = size.height;
      const context = canvas.getContext("2d");
      if (!context) {
        reject(new Error("no 2d canvas"));
        return;
      }
      context.imageSmoothingQuality = "high";
      context.drawImage(image, 0, 0, size.width, size.height);
      resolve(canvas.toDataURL("image/png"));
    };
    image.onerror = () => reject(new UnreadableImageError());
    image.src = source;
  });
}

/** Asks for an image file and answers it scaled down as a data URL; null when the user cancels. */
export async function pickAvatarImage(title?: string): Promise<string | null> {
  const picked = await dialog.open({
    title,
    multiple: false,
    filters: [{ name: "Images", extensions: ["png", "jpg", "jpeg", "gif", "webp", "bmp"] }],
  });
  if (!picked) return null;
  const bytes = await fs.readFile(picked);
  const type = IMAGE_MIME_TYPES[extensionOf(picked)] ?? "image/png";
  return scaleImageDataUrl(`data:${type};base64,${bytesToBase64(bytes)}`);
}
