// A word-processor document, every page, drawn by docx-preview and shrunk to
// the panel's width.

import { useState } from "react";
import { pageStyleNonce } from "../../../components/styleNonce";
import { fs } from "../../../platform";
import { DocumentError } from "./DocumentStatus";
import { FittedDocument } from "./FittedDocument";
import type { DocumentViewProps } from "./types";
import { useDrawnDocument, type DrawJob } from "./useDrawnDocument";

const RENDER_OPTIONS = {
  className: "docx-preview-wrapper",
  inWrapper: true,
  ignoreWidth: false,
  ignoreHeight: true,
  ignoreFonts: false,
  breakPages: true,
  renderHeaders: true,
  renderFooters: true,
  renderFootnotes: true,
};

/**
 * The page's style policy admits only style elements that carry its nonce:
 * the library's style sheets are rebuilt with it, in front of the pages.
 */
function adoptStyles(from: HTMLElement, into: HTMLElement): void {
  const nonce = pageStyleNonce();
  const adopted = [...from.querySelectorAll("style")].map((original) => {
    const style = document.createElement("style");
    if (nonce) style.nonce = nonce;
    style.textContent = original.textContent;
    return style;
  });
  into.prepend(...adopted);
}

async function drawDocx({ path, freshHost, isCurrent }: DrawJob): Promise<void> {
  const [bytes, docx] = await Promise.all([fs.readFile(path), import("docx-preview")]);
  if (!isCurrent()) return;
  const host = freshHost();
  // The style sheets are built apart from the page and enter it only with the nonce.
  const styles = document.createElement("div");
  await docx.renderAsync(bytes, host, styles, RENDER_OPTIONS);
  if (isCurrent()) adoptStyles(styles, host);
}

export function DocxPreview({ path }: DocumentViewProps) {
  const [content, setContent] = useState<HTMLDivElement | null>(null);
  const { loading, error } = useDrawnDocument(path, content, drawDocx, "[DocxPreview]");

  if (error !== null) return <DocumentError message={error} />;
  return <FittedDocument testId="docx-preview" loading={loading} onContent={setContent} contentClassName="bg-white" />;
}
