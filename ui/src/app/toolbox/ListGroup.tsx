// A titled group of rows in a toolbox panel's list, with its count; the title folds it.

import { useState, type ReactNode } from "react";
import { ChevronDown, ChevronRight } from "lucide-react";

export function ListGroup({ title, count, testId, children }: { title: string; count: number; testId: string; children: ReactNode }) {
  const [open, setOpen] = useState(true);
  if (count === 0) return null;
  return (
    <section data-testid={testId} className="mt-1">
      <button
        type="button"
        aria-expanded={open}
        onClick={() => setOpen((v) => !v)}
        className="flex w-full items-center gap-1 px-2 py-1.5 text-[12px] font-medium text-tarvolen-text-muted hover:text-tarvolen-text-primary"
      >
        {open ? <ChevronDown className="size-3.5" /> : <ChevronRight className="size-3.5" />}
        {title}
        <span className="text-tarvolen-text-tertiary">{count}</span>
      </button>
      {open && children}
    </section>
  );
}
