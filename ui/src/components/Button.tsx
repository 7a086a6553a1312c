import type { ComponentProps } from "react";
import { Slot } from "radix-ui";
import { cn } from "./cn";

export type ButtonVariant = "default" | "destructive" | "outline" | "secondary" | "ghost" | "link";
export type ButtonSize = "default" | "xs" | "sm" | "lg" | "icon" | "icon-xs" | "icon-sm" | "icon-lg";

const VARIANTS: Record<ButtonVariant, string> = {
  default: "bg-tarvolen-clay text-white shadow-xs hover:bg-tarvolen-clay-hover",
  destructive: "bg-tarvolen-danger text-white shadow-xs hover:bg-red-600",
  outline:
    "border border-tarvolen-border bg-white text-tarvolen-text-secondary shadow-xs hover:border-tarvolen-border-hover hover:bg-tarvolen-bg-muted",
  secondary: "bg-tarvolen-bg-muted text-tarvolen-text-secondary hover:bg-tarvolen-bg-hover",
  ghost: "text-tarvolen-text-secondary hover:bg-tarvolen-bg-hover hover:text-tarvolen-text-primary",
  link: "text-tarvolen-clay underline-offset-4 hover:underline",
};

const SIZES: Record<ButtonSize, string> = {
  default: "h-9 px-4",
  xs: "h-6 gap-1 rounded-md px-2 text-xs",
  sm: "h-8 px-3",
  lg: "h-10 px-6 text-sm",
  icon: "size-9",
  "icon-xs": "size-6 rounded-md",
  "icon-sm": "size-8",
  "icon-lg": "size-10",
};

/** The class names of a button of that variant and size (for elements that look like one). */
export function buttonClasses(variant: ButtonVariant = "default", size: ButtonSize = "default", className?: string): string {
  return cn(
    "inline-flex shrink-0 select-none items-center justify-center gap-1.5 whitespace-nowrap rounded-lg text-[13px] font-medium outline-none transition-colors",
    "focus-visible:ring-2 focus-visible:ring-tarvolen-clay-ring disabled:pointer-events-none disabled:opacity-50",
    "[&_svg]:pointer-events-none [&_svg]:shrink-0",
    VARIANTS[variant],
    SIZES[size],
    className,
  );
}

export interface ButtonProps extends ComponentProps<"button"> {
  variant?: ButtonVariant;
  size?: ButtonSize;
  /** Lends the button's looks to the single child element instead of drawing a button. */
  asChild?: boolean;
}

export function Button({ variant = "default", size = "default", asChild = false, className, type, ...props }: ButtonProps) {
  const Component = asChild ? Slot.Root : "button";
  return (
    <Component
      data-slot="button"
      data-variant={variant}
      data-size={size}
      className={buttonClasses(variant, size, className)}
      {...(asChild ? {} : { type: type ?? "button" })}
      {...props}
    />
  );
}
