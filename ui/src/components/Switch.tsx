import type { MouseEvent } from "react";
import { cn } from "./cn";

export type SwitchSize = "sm" | "md" | "lg";

/** Track width and height and knob diameter, in pixels. */
const DIMENSIONS: Record<SwitchSize, { width: number; height: number; knob: number }> = {
  sm: { width: 28, height: 16, knob: 12 },
  md: { width: 36, height: 20, knob: 14 },
  lg: { width: 40, height: 24, knob: 20 },
};

/** The knob's inset from the track's left edge when off. */
const KNOB_INSET = 2;

export interface SwitchProps {
  checked: boolean;
  /** Called with the opposite of `checked`; the caller decides what becomes of it. */
  onChange: (next: boolean) => void;
  size?: SwitchSize;
  disabled?: boolean;
  className?: string;
  "aria-label"?: string;
  "data-testid"?: string;
}

/** An on/off switch; its click never reaches the element around it (rows that select on a click). */
export function Switch({ checked, onChange, size = "sm", disabled = false, className, ...rest }: SwitchProps) {
  const { width, height, knob } = DIMENSIONS[size];
  const travel = width - knob - 2 * KNOB_INSET;
  const click = (event: MouseEvent<HTMLButtonElement>) => {
    event.stopPropagation();
    if (!disabled) onChange(!checked);
  };
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={rest["aria-label"]}
      data-testid={rest["data-testid"]}
      data-state={checked ? "checked" : "unchecked"}
      disabled={disabled}
      onClick={click}
      className={cn(
        "relative inline-flex shrink-0 rounded-full outline-none transition-colors duration-200 focus-visible:ring-2 focus-visible:ring-tarvolen-clay-ring",
        checked ? "bg-tarvolen-clay" : "bg-tarvolen-bg-pressed",
        disabled ? "cursor-not-allowed opacity-50" : "cursor-pointer",
        className,
      )}
      style={{ width, height }}
    >
      <span
        aria-hidden
        className="pointer-events-none absolute rounded-full bg-white shadow-sm transition-transform duration-200"
        style={{
          width: knob,
          height: knob,
          left: KNOB_INSET,
          top: (height - knob) / 2,
          transform: `translateX(${checked ? travel : 0}px)`,
        }}
      />
    </button>
  );
}
