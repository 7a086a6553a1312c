// The frame of the word-processor and presentation views: a library draws the
// document into the content element at its own size, and the frame shrinks
// it to the panel's width (never enlarging it), centred.

import { useCallback, useState } from "react";
import { cn } from "../../../components/cn";
import { DocumentLoading } from "./DocumentStatus";
import { useFitToWidth } from "./useFitToWidth";

const FIT = { padding: 16, maxScale: 1 } as const;

export function FittedDocument({
  loading,
  onContent,
  testId,
  contentClassName,
}: {
  loading: boolean;
  /** Receives the element the library draws into (null once it is gone). */
  onContent: (element: HTMLDivElement | null) => void;
  testId: string;
  contentClassName?: string;
}) {
  const [outer, setOuter] = useState<HTMLDivElement | null>(null);
  const [content, setContent] = useState<HTMLDivElement | null>(null);
  const { scale, scaledWidth, scaledHeight } = useFitToWidth(outer, content, FIT);
  const bindContent = useCallback(
    (element: HTMLDivElement | null) => {
      setContent(element);
      onContent(element);
    },
    [onContent],
  );

  return (
    <div data-testid={testId} className="relative flex h-full flex-col bg-tarvolen-bg-hover">
      {loading && (
        <div className="absolute inset-0 flex">
          <DocumentLoading />
        </div>
      )}
      {/* Laid out but unseen while loading: a library may measure what it draws. */}
      <div className={cn("min-h-0 flex-1 overflow-auto", loading && "invisible")}>
        <div ref={setOuter} className="p-4">
          <div
            data-testid="document-fit-box"
            className="mx-auto overflow-hidden"
            style={{ width: scaledWidth > 0 ? scaledWidth : "100%", height: scaledHeight }}
          >
            <div
              ref={bindContent}
              data-testid="document-content"
              className={cn("w-max origin-top-left", contentClassName)}
              style={{ transform: `scale(${scale})` }}
            />
          </div>
        </div>
      </div>
    </div>
  );
}
