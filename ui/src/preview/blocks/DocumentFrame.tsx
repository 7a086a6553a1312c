// A whole model-written document (a previewed HTML file, a full-screen widget
// or diagram) in a sandboxed frame of its own.

import { useCallback } from "react";
import { FRAME_PAGE_URL, FRAME_SANDBOX, sendDocumentOnLoad } from "./framePage";

export interface DocumentFrameProps {
  html: string;
  title: string;
  className?: string;
  testId?: string;
}

function LoadedFrame({ html, title, className, testId }: DocumentFrameProps) {
  const attach = useCallback((frame: HTMLIFrameElement | null) => (frame ? sendDocumentOnLoad(frame, html) : undefined), [html]);
  return <iframe ref={attach} data-testid={testId} title={title} sandbox={FRAME_SANDBOX} src={FRAME_PAGE_URL} className={className} />;
}

export function DocumentFrame(props: DocumentFrameProps) {
  // Once shown, a document has replaced the page that listened: another one needs a new frame.
  return <LoadedFrame key={props.html} {...props} />;
}
