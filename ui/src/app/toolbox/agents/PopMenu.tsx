// A small menu that opens under its button and closes on any click elsewhere.

import { useEffect, useRef, useState, type ReactNode } from "react";
import { cn } from "../../../components/cn";

export interface PopMenuItem {
  label: string;
  onSelect: () => void;
  danger?: boolean;
  disabled?: boolean;
  testId?: string;
}

export function PopMenu({ trigger, label, items, testId }: { trigger: ReactNode; label: string; items: PopMenuItem[]; testId?: string }) {
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return;
    const close = (event: MouseEvent) => {
      if (!root.current?.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener("mousedown", close);
    return () => document.removeEventListener("mousedown", close);
  }, [open]);

  return (
    <div ref={root} className="relative">
      <button
        type="button"
        aria-label={label}
        aria-haspopup="menu"
        aria-expanded={open}
        data-testid={testId}
        onClick={() => setOpen((v) => !v)}
        className="flex size-7 items-center justify-center rounded-md text-tarvolen-text-tertiary outline-none transition-colors hover:bg-tarvolen-bg-hover hover:text-tarvolen-text-primary focus-visible:ring-2 focus-visible:ring-tarvolen-clay-ring [&_svg]:size-4"
      >
        {trigger}
      </button>
      {open && (
        <div role="menu" className="absolute right-0 top-8 z-20 min-w-44 rounded-lg border border-tarvolen-border bg-white p-1 shadow-lg">
          {items.map((item) => (
            <button
              key={item.label}
              type="button"
              role="menuitem"
              disabled={item.disabled}
              data-testid={item.testId}
              onClick={() => {
                setOpen(false);
                item.onSelect();
              }}
              className={cn(
                "flex w-full items-center rounded-md px-2.5 py-1.5 text-left text-[13px] outline-none transition-colors hover:bg-tarvolen-bg-hover disabled:opacity-50",
                item.danger ? "text-tarvolen-danger" : "text-tarvolen-text-primary",
              )}
            >
              {item.label}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
