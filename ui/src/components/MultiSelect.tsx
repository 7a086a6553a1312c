import { Check, ChevronDown, X } from "lucide-react";
import { Popover } from "radix-ui";
import { useI18n } from "../settings";
import { cn } from "./cn";
import type { SelectOption } from "./SelectMenu";
import { portalContainer } from "./portal";

export interface MultiSelectProps {
  values: string[];
  options: SelectOption[];
  onChange: (values: string[]) => void;
  placeholder?: string;
  className?: string;
}

/** The list with the value added, or without it when it was there. */
export function toggleValue(values: readonly string[], value: string): string[] {
  return values.includes(value) ? values.filter((v) => v !== value) : [...values, value];
}

/** Chooses any number of values; the chosen ones show as removable chips. */
export function MultiSelect({ values, options, onChange, placeholder, className }: MultiSelectProps) {
  const { t } = useI18n();
  const labelOf = (value: string) => options.find((option) => option.value === value)?.label ?? value;
  return (
    <Popover.Root>
      <Popover.Trigger asChild>
        <div
          role="button"
          tabIndex={0}
          className={cn(
            "group flex min-h-9 w-full cursor-default flex-wrap items-center gap-1 rounded-lg border border-tarvolen-border bg-tarvolen-bg-muted py-1 pl-2 pr-8 text-[13px] outline-none",
            "relative hover:border-tarvolen-border-hover focus-visible:ring-2 focus-visible:ring-tarvolen-clay-ring",
            className,
          )}
        >
          {values.length === 0 ? (
            <span className="px-1 text-tarvolen-text-placeholder">{placeholder}</span>
          ) : (
            values.map((value) => (
              <span
                key={value}
                className="inline-flex h-6 items-center gap-1 rounded-md border border-tarvolen-border bg-white pl-2 pr-1 text-xs text-tarvolen-text-secondary"
              >
                {labelOf(value)}
                <button
                  type="button"
                  aria-label={`${t.common.delete} ${labelOf(value)}`}
                  className="inline-flex size-4 items-center justify-center rounded text-tarvolen-text-muted hover:bg-tarvolen-bg-hover hover:text-tarvolen-text-primary"
                  onPointerDown={(event) => event.stopPropagation()}
                  onClick={(event) => {
                    event.stopPropagation();
                    onChange(values.filter((v) => v !== value));
                  }}
                >
                  <X className="size-3" />
                </button>
              </span>
            ))
          )}
          <ChevronDown className="absolute right-2.5 size-3.5 text-tarvolen-text-muted transition-transform group-data-[state=open]:rotate-180" />
        </div>
      </Popover.Trigger>
      <Popover.Portal container={portalContainer()}>
        <Popover.Content
          align="start"
          sideOffset={4}
          collisionPadding={8}
          onOpenAutoFocus={(event) => event.preventDefault()}
          className="animate-in z-[70] max-h-60 w-[var(--radix-popover-trigger-width)] overflow-y-auto rounded-xl border border-tarvolen-border bg-white p-1 shadow-[0_12px_32px_-8px_rgba(20,20,19,0.18)] outline-none"
        >
          {options.length === 0 ? (
            <div className="px-2 py-1.5 text-[13px] text-tarvolen-text-muted">-</div>
          ) : (
            options.map((option) => {
              const selected = values.includes(option.value);
              return (
                <button
                  key={option.value}
                  type="button"
                  role="option"
                  aria-selected={selected}
                  onClick={() => onChange(toggleValue(values, option.value))}
                  className={cn(
                    "flex h-8 w-full items-center gap-2 rounded-md px-2 text-left text-[13px] outline-none hover:bg-tarvolen-bg-muted",
                    selected ? "text-tarvolen-text-primary" : "text-tarvolen-text-secondary",
                  )}
                >
                  <span
                    className={cn(
                      "inline-flex size-4 items-center justify-center rounded border",
                      selected ? "border-tarvolen-clay bg-tarvolen-clay text-white" : "border-tarvolen-border-hover bg-white",
                    )}
                  >
                    {selected && <Check className="size-3" />}
                  </span>
                  <span className="truncate">{option.label}</span>
                </button>
              );
            })
          )}
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}
