// What the workspace dialogs share: their content is read afresh each time
// they open, with a spinner in its place meanwhile, and their frame.

import { Loader2 } from "lucide-react";
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { DialogShell } from "../../../components/Dialog";
import { cn } from "../../../components/cn";

export interface LoadHandlers<T> {
  /** Clears what the last opening left behind, before the read starts. */
  reset(): void;
  /** Takes what was read. */
  loaded(value: T): void;
}

/**
 * Reads a dialog's content each time it opens, and again when `source`
 * changes while it is open. An answer that arrives after the dialog closed
 * or moved on to another source is dropped. Answers whether a read is under way.
 */
export function useLoadOnOpen<T>(open: boolean, source: string, load: (source: string) => Promise<T>, handlers: LoadHandlers<T>): boolean {
  const [loading, setLoading] = useState(false);
  // The latest callbacks, so that a new render's closures do not start another read.
  const latest = useRef({ load, handlers });
  useLayoutEffect(() => {
    latest.current = { load, handlers };
  });

  useEffect(() => {
    if (!open) return;
    let live = true;
    const { load, handlers } = latest.current;
    handlers.reset();
    setLoading(true);
    void load(source).then((value) => {
      if (!live) return;
      handlers.loaded(value);
      setLoading(false);
    });
    return () => {
      live = false;
    };
  }, [open, source]);

  return loading;
}

function Spinner({ color }: { color?: string }) {
  return (
    <div className="flex h-12 items-center justify-center">
      <Loader2 className={cn("size-5 animate-spin", !color && "text-tarvolen-text-muted")} style={color ? { color } : undefined} />
    </div>
  );
}

export interface WorkspaceDialogProps {
  open: boolean;
  onClose: () => void;
  title: string;
  description: string;
  testId: string;
  /** While true a spinner stands in place of the content. */
  loading: boolean;
  /** The spinner's colour; muted when not given. */
  spinnerColor?: string;
  children: ReactNode;
  /** The row of buttons under the content. */
  buttons: ReactNode;
}

export function WorkspaceDialog({ open, onClose, title, description, testId, loading, spinnerColor, children, buttons }: WorkspaceDialogProps) {
  return (
    <DialogShell open={open} onClose={onClose} title={title} description={description} className="max-w-[480px]" testId={testId}>
      <div className="mt-4">{loading ? <Spinner color={spinnerColor} /> : children}</div>
      {buttons}
    </DialogShell>
  );
}
