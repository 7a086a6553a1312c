// Reads the previewed file for the panel's own views: text for the text
// kinds, an object URL for an image file. A load that a newer path (or the
// panel closing) has overtaken changes nothing, and every object URL is
// released once no view shows it.

import { useEffect, useState } from "react";
import { basename, loadImageAsObjectUrl } from "../../base/pathUtils";
import { errorText, fs } from "../../platform";
import { getMessages } from "../../settings/i18n";
import { SELF_READING_KINDS, isDataImageUrl, type PreviewKind } from "./previewKind";

export interface PreviewContent {
  content: string | null;
  imageSrc: string | null;
  loading: boolean;
  error: string | null;
}

const EMPTY: PreviewContent = { content: null, imageSrc: null, loading: false, error: null };

/** The failure's own message, or "" when it carries none. */
function failureMessage(failure: unknown): string {
  if (failure instanceof Error) return failure.message;
  if (failure === undefined || failure === null) return "";
  return errorText(failure);
}

/** Whether the panel reads the file itself (the document views read theirs). */
function panelReads(path: string, kind: PreviewKind): boolean {
  return kind !== "unsupported" && !SELF_READING_KINDS.has(kind) && !isDataImageUrl(path);
}

export function usePreviewContent(path: string | null, kind: PreviewKind): PreviewContent {
  // Tagged with the path it belongs to, so a new path never shows the last file's content.
  const [state, setState] = useState<{ path: string | null; content: PreviewContent }>({ path: null, content: EMPTY });

  useEffect(() => {
    if (!path || !panelReads(path, kind)) return undefined;

    let live = true;
    let objectUrl: string | null = null;
    const settle = (content: PreviewContent) => {
      if (live) setState({ path, content });
    };

    const load = async (): Promise<PreviewContent> => {
      // Texts are taken when the load ends: a change of language alone does not reload.
      if (!(await fs.exists(path))) return { ...EMPTY, error: `${getMessages().panel.fileNotFound}: ${basename(path)}` };
      if (kind === "image") {
        const url = await loadImageAsObjectUrl(path);
        if (!live) {
          URL.revokeObjectURL(url);
          return EMPTY;
        }
        objectUrl = url;
        return { ...EMPTY, imageSrc: url };
      }
      return { ...EMPTY, content: await fs.readTextFile(path) };
    };

    load().then(settle, (failure: unknown) => {
      if (!live) return;
      console.error("[PreviewPanel] Failed to read file:", path, failure);
      settle({ ...EMPTY, error: failureMessage(failure) || getMessages().panel.failedToReadFile });
    });

    return () => {
      live = false;
      if (objectUrl) URL.revokeObjectURL(objectUrl);
    };
  }, [path, kind]);

  if (!path) return EMPTY;
  // A data URL is shown as it is; it is only ever an image source.
  if (isDataImageUrl(path)) return { ...EMPTY, imageSrc: path };
  if (!panelReads(path, kind)) return EMPTY;
  return state.path === path ? state.content : { ...EMPTY, loading: true };
}
