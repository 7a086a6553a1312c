// The folding header every section of the right-hand panel starts with: an
// icon, the title, optional figures, optional actions, and a chevron that
// turns while the section is folded; and the section that folds under it.

import { ChevronDown, type LucideIcon } from "lucide-react";
import { useState, type ReactNode } from "react";
import { cn } from "../../../components/cn";

export interface SectionHeaderProps {
  icon: LucideIcon;
  title: string;
  expanded: boolean;
  onToggle: () => void;
  /** Shown after the title (counts, a badge). */
  extra?: ReactNode;
  /** Buttons at the right, before the chevron; their clicks do not fold the section. */
  actions?: ReactNode;
  testId?: string;
}

export function SectionHeader({ icon: Icon, title, expanded, onToggle, extra, actions, testId }: SectionHeaderProps) {
  return (
    <div className="flex items-center gap-1 px-4 py-2.5">
      <button
        type="button"
        data-testid={testId}
        aria-expanded={expanded}
        onClick={onToggle}
        className="flex min-w-0 flex-1 items-center gap-2 text-left outline-none focus-visible:ring-2 focus-visible:ring-tarvolen-clay-ring"
      >
        <Icon className="size-4 shrink-0 text-tarvolen-text-tertiary" />
        <span className="shrink-0 text-[13px] font-medium text-tarvolen-text-primary">{title}</span>
        {extra}
      </button>
      {actions}
      <button
        type="button"
        tabIndex={-1}
        aria-hidden
        onClick={onToggle}
        className="rounded p-0.5 text-tarvolen-text-muted transition-colors hover:text-tarvolen-text-primary"
      >
        <ChevronDown className={cn("size-3.5 transition-transform", !expanded && "-rotate-90")} />
      </button>
    </div>
  );
}

export interface FoldingSectionProps extends Omit<SectionHeaderProps, "expanded" | "onToggle" | "testId"> {
  testId: string;
  toggleTestId: string;
  /** Whether the section starts unfolded (it does unless told otherwise). */
  initiallyExpanded?: boolean;
  /** The body, shown while the section is unfolded. */
  children: ReactNode;
  /** What stays mounted while the section is folded (its dialogs). */
  outside?: ReactNode;
}

/** A panel section: the header, and under it the body while unfolded. */
export function FoldingSection({ testId, toggleTestId, initiallyExpanded = true, children, outside, ...header }: FoldingSectionProps) {
  const [expanded, setExpanded] = useState(initiallyExpanded);
  return (
    <section data-testid={testId}>
      <SectionHeader {...header} expanded={expanded} onToggle={() => setExpanded(!expanded)} testId={toggleTestId} />
      {expanded && <div className="px-4 pb-3">{children}</div>}
      {outside}
    </section>
  );
}
