// Layout pieces the settings panels share: the panel heading, a card, a row
// with a title and description beside its control, and an inline choice.

import type { ReactNode } from "react";
import type { LucideIcon } from "lucide-react";
import { cn } from "../../components/cn";

/** A small red text button for actions that delete data. */
export const DANGER_TEXT_BUTTON =
  "inline-flex h-7 items-center gap-1.5 rounded-md px-2 text-[12px] font-medium text-tarvolen-danger outline-none transition-colors hover:bg-red-50 focus-visible:ring-2 focus-visible:ring-tarvolen-clay-ring";

export function PanelHeader({ title, description, aside }: { title: string; description?: string; aside?: ReactNode }) {
  return (
    <div className="mb-5 flex items-end justify-between gap-3">
      <div className="min-w-0">
        <h2 className="text-[20px] font-semibold text-tarvolen-text-primary">{title}</h2>
        {description && <p className="mt-1 text-[13px] text-tarvolen-text-muted">{description}</p>}
      </div>
      {aside}
    </div>
  );
}

export function Card({ children, className, testId }: { children: ReactNode; className?: string; testId?: string }) {
  return (
    <section data-testid={testId} className={cn("rounded-xl border border-tarvolen-border bg-white p-4", className)}>
      {children}
    </section>
  );
}

export function SettingRow({
  icon,
  title,
  description,
  control,
  children,
  testId,
}: {
  icon?: ReactNode;
  title: string;
  description?: string;
  control: ReactNode;
  children?: ReactNode;
  testId?: string;
}) {
  return (
    <div data-testid={testId} className="border-b border-tarvolen-border py-4 last:border-b-0">
      <div className="flex items-center justify-between gap-4">
        <div className="flex min-w-0 items-start gap-3">
          {icon && <span className="mt-0.5 text-tarvolen-text-tertiary [&_svg]:size-4">{icon}</span>}
          <div className="min-w-0">
            <div className="text-[14px] font-medium text-tarvolen-text-primary">{title}</div>
            {description && <div className="mt-0.5 text-[12px] leading-relaxed text-tarvolen-text-muted">{description}</div>}
          </div>
        </div>
        <div className="shrink-0">{control}</div>
      </div>
      {children}
    </div>
  );
}

export interface Choice<T extends string> {
  value: T;
  label: string;
}

/** A row of options of which one is chosen (a segmented control). */
export function InlineChoice<T extends string>({
  value,
  options,
  onChange,
  label,
  testId,
}: {
  value: T;
  options: Choice<T>[];
  onChange: (value: T) => void;
  label: string;
  testId?: string;
}) {
  return (
    <div role="radiogroup" aria-label={label} data-testid={testId} className="inline-flex rounded-lg bg-tarvolen-bg-muted p-0.5">
      {options.map((option) => {
        const chosen = option.value === value;
        return (
          <button
            key={option.value}
            type="button"
            role="radio"
            aria-checked={chosen}
            data-value={option.value}
            onClick={() => {
              if (!chosen) onChange(option.value);
            }}
            className={cn(
              "h-7 whitespace-nowrap rounded-md px-2.5 text-[12px] outline-none transition-colors focus-visible:ring-2 focus-visible:ring-tarvolen-clay-ring",
              chosen
                ? "bg-white font-medium text-tarvolen-text-primary shadow-xs"
                : "text-tarvolen-text-tertiary hover:text-tarvolen-text-primary",
            )}
          >
            {option.label}
          </button>
        );
      })}
    </div>
  );
}

/** The heading of a card ("card") or of a section inside one ("section"), with an optional control on the right. */
export function SectionHeader({
  icon: Icon,
  title,
  description,
  aside,
  level = "section",
}: {
  icon: LucideIcon;
  title: string;
  description?: string;
  aside?: ReactNode;
  level?: "card" | "section";
}) {
  const card = level === "card";
  return (
    <div className={cn("flex items-start justify-between gap-3", card ? "mb-4" : "mb-3")}>
      <div className="flex min-w-0 items-start gap-2">
        <Icon className={cn("mt-0.5 size-4 shrink-0", card ? "text-tarvolen-clay" : "text-tarvolen-text-tertiary")} />
        <div className="min-w-0">
          {card ? (
            <h3 className="text-[15px] font-semibold text-tarvolen-text-primary">{title}</h3>
          ) : (
            <div className="text-[14px] font-medium text-tarvolen-text-primary">{title}</div>
          )}
          {description && <p className="text-[12px] text-tarvolen-text-muted">{description}</p>}
        </div>
      </div>
      {aside}
    </div>
  );
}

/** A muted box that says why a list is empty or what is needed first. */
export function HintBox({ title, hint, children, testId }: { title: string; hint: string; children?: ReactNode; testId?: string }) {
  return (
    <div data-testid={testId} className="flex flex-col items-start gap-0.5 rounded-lg bg-tarvolen-bg-muted px-4 py-3">
      <div className="text-[13px] font-medium text-tarvolen-text-secondary">{title}</div>
      <div className="text-[12px] text-tarvolen-text-muted">{hint}</div>
      {children && <div className="mt-1.5">{children}</div>}
    </div>
  );
}
