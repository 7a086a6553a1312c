// A row of cards of which one is chosen: for settings whose options need a
// line of explanation each (a segmented control has no room for it).

import type { ReactNode } from "react";
import { cn } from "../../components/cn";

export interface ChoiceCard<T extends string> {
  value: T;
  title: ReactNode;
  description: string;
}

export function ChoiceCards<T extends string>({
  value,
  options,
  onChange,
  label,
  testIdPrefix,
  className,
}: {
  value: T;
  options: readonly ChoiceCard<T>[];
  onChange: (value: T) => void;
  label: string;
  /** Each card gets the test id `${testIdPrefix}-${value}`. */
  testIdPrefix?: string;
  className?: string;
}) {
  return (
    <div role="radiogroup" aria-label={label} className={cn("grid gap-2 sm:grid-cols-3", className)}>
      {options.map((option) => {
        const chosen = option.value === value;
        return (
          <button
            key={option.value}
            type="button"
            role="radio"
            aria-checked={chosen}
            data-testid={testIdPrefix ? `${testIdPrefix}-${option.value}` : undefined}
            onClick={() => {
              if (!chosen) onChange(option.value);
            }}
            className={cn(
              "flex flex-col items-start gap-1 rounded-lg border p-3 text-left outline-none transition-colors focus-visible:ring-2 focus-visible:ring-tarvolen-clay-ring",
              chosen
                ? "border-tarvolen-clay bg-tarvolen-clay-5"
                : "border-tarvolen-border hover:border-tarvolen-border-hover hover:bg-tarvolen-bg-muted",
            )}
          >
            <span className={cn("text-[13px] font-medium", chosen ? "text-tarvolen-clay" : "text-tarvolen-text-primary")}>{option.title}</span>
            <span className="text-[12px] leading-relaxed text-tarvolen-text-muted">{option.description}</span>
          </button>
        );
      })}
    </div>
  );
}
