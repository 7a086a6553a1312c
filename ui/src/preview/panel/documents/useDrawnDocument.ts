// Runs a library that draws a file into an element of the page, once per
// path: the drawing is guarded (see documentSafety), a superseded drawing
// changes nothing, and what it leaves behind is released when the path
// changes or the view goes away.

import { useEffect, useState } from "react";
import { errorText } from "../../../platform";
import { guardDocument, sanitizeDocumentTree } from "./documentSafety";

export interface DrawJob {
  path: string;
  /**
   * Empties the view's content element and gives the element to draw into: a
   * host of this drawing's own, so that a superseded drawing still running
   * writes only into a host no longer shown.
   */
  freshHost(): HTMLElement;
  /** False once a newer path (or the view going away) has overtaken this drawing. */
  isCurrent(): boolean;
  /** Registers what to release when the drawing is overtaken. */
  onDispose(dispose: () => void): void;
}

export interface DrawnDocument {
  loading: boolean;
  error: string | null;
}

export function useDrawnDocument(
  path: string,
  content: HTMLElement | null,
  draw: (job: DrawJob) => Promise<void>,
  logPrefix: string,
): DrawnDocument {
  // Tagged with its path: a new path is loading until its own drawing ends.
  const [settled, setSettled] = useState<{ path: string; error: string | null } | null>(null);

  useEffect(() => {
    if (!content) return undefined;
    let current = true;
    const disposers: (() => void)[] = [];
    const stopGuard = guardDocument(content, logPrefix);
    const job: DrawJob = {
      path,
      freshHost: () => {
        const host = document.createElement("div");
        content.replaceChildren(host);
        return host;
      },
      isCurrent: () => current && content.isConnected,
      onDispose: (dispose) => {
        if (current) disposers.push(dispose);
        else dispose();
      },
    };

    draw(job).then(
      () => {
        if (!current) return;
        sanitizeDocumentTree(content);
        setSettled({ path, error: null });
      },
      (failure: unknown) => {
        if (!current) return;
        console.error(`${logPrefix} Failed to render:`, failure);
        setSettled({ path, error: errorText(failure) });
      },
    );

    return () => {
      current = false;
      stopGuard();
      for (const dispose of disposers.splice(0)) dispose();
    };
  }, [path, content, draw, logPrefix]);

  if (settled?.path !== path) return { loading: true, error: null };
  return { loading: false, error: settled.error };
}
