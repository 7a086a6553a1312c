import type { LucideIcon } from "lucide-react";
import { cn } from "./cn";

/** The width of a view's navigation column, in pixels. */
export const SIDE_NAV_WIDTH = 224;

export interface SideNavTab<T extends string> {
  id: T;
  icon: LucideIcon;
  label: string;
}

/** A view's column of tabs (settings, automation): the chosen one drawn active. */
export function SideNav<T extends string>({
  label,
  tabs,
  active,
  onSelect,
  testIdPrefix,
}: {
  label: string;
  tabs: readonly SideNavTab<T>[];
  active: T;
  onSelect: (id: T) => void;
  testIdPrefix: string;
}) {
  return (
    <nav
      aria-label={label}
      className="flex shrink-0 flex-col gap-0.5 overflow-y-auto border-r border-tarvolen-border bg-tarvolen-bg-subtle px-3 py-3"
      style={{ width: SIDE_NAV_WIDTH }}
    >
      {tabs.map(({ id, icon: Icon, label: tabLabel }) => {
        const selected = id === active;
        return (
          <button
            key={id}
            type="button"
            data-testid={`${testIdPrefix}${id}`}
            aria-current={selected ? "page" : undefined}
            onClick={() => onSelect(id)}
            className={cn(
              "flex min-h-9 w-full items-center gap-2.5 rounded-lg px-3 py-2 text-left text-[13px] outline-none transition-colors focus-visible:ring-2 focus-visible:ring-tarvolen-clay-ring",
              selected
                ? "bg-tarvolen-bg-active font-medium text-tarvolen-text-primary"
                : "text-tarvolen-text-secondary hover:bg-tarvolen-bg-hover hover:text-tarvolen-text-primary",
            )}
          >
            <Icon className={cn("size-4 shrink-0", selected ? "text-tarvolen-clay" : "text-tarvolen-text-tertiary")} />
            <span className="min-w-0 leading-snug">{tabLabel}</span>
          </button>
        );
      })}
    </nav>
  );
}
