import { Fragment } from "react";
import { Check, ChevronDown } from "lucide-react";
import { DropdownMenu } from "radix-ui";
import { cn } from "./cn";
import { portalContainer } from "./portal";

export interface SelectOption {
  value: string;
  label: string;
}

export interface SelectGroup {
  label: string;
  options: SelectOption[];
}

/** A list is either all options or all groups. */
export type SelectOptions = SelectOption[] | SelectGroup[];

export const isGrouped = (options: SelectOptions): options is SelectGroup[] =>
  options.length > 0 && "options" in options[0];

/** Every option of a flat or grouped list. */
export function flattenOptions(options: SelectOptions): SelectOption[] {
  return isGrouped(options) ? options.flatMap((group) => group.options) : options;
}

/** What the button shows: the selected option's label, else the placeholder, else "...". */
export function selectButtonText(value: string, options: SelectOptions, placeholder?: string): string {
  return flattenOptions(options).find((option) => option.value === value)?.label ?? (placeholder || "...");
}

export interface SelectMenuProps {
  value: string;
  onChange: (value: string) => void;
  options: SelectOptions;
  placeholder?: string;
  /** "inline": a compact button whose list opens at its right edge. */
  variant?: "default" | "inline";
  className?: string;
  disabled?: boolean;
  "aria-label"?: string;
}

/** Chooses one value from a list of options. */
export function SelectMenu({ value, onChange, options, placeholder, variant = "default", className, disabled, ...rest }: SelectMenuProps) {
  const inline = variant === "inline";
  const groups: SelectGroup[] = isGrouped(options) ? options : [{ label: "", options }];
  return (
    <DropdownMenu.Root modal={false}>
      <DropdownMenu.Trigger
        disabled={disabled}
        aria-label={rest["aria-label"]}
        className={cn(
          "group inline-flex items-center justify-between gap-1.5 text-[13px] outline-none transition-colors focus-visible:ring-2 focus-visible:ring-tarvolen-clay-ring disabled:opacity-50",
          inline
            ? "h-7 rounded-md px-2 text-tarvolen-text-secondary hover:bg-tarvolen-bg-hover"
            : "h-9 w-full rounded-lg border border-tarvolen-border bg-tarvolen-bg-muted px-3 text-tarvolen-text-primary hover:border-tarvolen-border-hover",
          className,
        )}
      >
        <span className={cn("truncate", !flattenOptions(options).some((o) => o.value === value) && "text-tarvolen-text-placeholder")}>
          {selectButtonText(value, options, placeholder)}
        </span>
        <ChevronDown className="size-3.5 shrink-0 text-tarvolen-text-muted transition-transform duration-150 group-data-[state=open]:rotate-180" />
      </DropdownMenu.Trigger>
      <DropdownMenu.Portal container={portalContainer()}>
        <DropdownMenu.Content
          align={inline ? "end" : "start"}
          sideOffset={4}
          collisionPadding={8}
          className={cn(
            "animate-in z-[70] max-h-60 overflow-y-auto rounded-xl border border-tarvolen-border bg-white p-1 shadow-[0_12px_32px_-8px_rgba(20,20,19,0.18)] outline-none",
            inline ? "min-w-[140px]" : "min-w-[var(--radix-dropdown-menu-trigger-width)]",
          )}
        >
          <DropdownMenu.RadioGroup value={value} onValueChange={onChange}>
            {groups.map((group, index) => (
              <Fragment key={`${group.label}-${index}`}>
                {index > 0 && <DropdownMenu.Separator className="my-1 h-px bg-tarvolen-border" />}
                {group.label && (
                  <DropdownMenu.Label className="px-2 pb-1 pt-1.5 text-[11px] font-medium text-tarvolen-text-muted">
                    {group.label}
                  </DropdownMenu.Label>
                )}
                {group.options.map((option) => (
                  <DropdownMenu.RadioItem
                    key={option.value}
                    value={option.value}
                    className={cn(
                      "relative flex h-8 cursor-default select-none items-center rounded-md pl-2 text-[13px] text-tarvolen-text-secondary outline-none",
                      "data-[highlighted]:bg-tarvolen-bg-muted data-[state=checked]:bg-tarvolen-clay-bg data-[state=checked]:text-tarvolen-text-primary",
                      inline ? "pr-2" : "pr-8",
                    )}
                  >
                    <span className="truncate">{option.label}</span>
                    {!inline && (
                      <DropdownMenu.ItemIndicator className="absolute right-2 inline-flex">
                        <Check className="size-3.5 text-tarvolen-clay" />
                      </DropdownMenu.ItemIndicator>
                    )}
                  </DropdownMenu.RadioItem>
                ))}
              </Fragment>
            ))}
          </DropdownMenu.RadioGroup>
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}
