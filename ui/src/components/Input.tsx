import type { ComponentProps } from "react";
import { cn } from "./cn";

const FIELD =
  "w-full min-w-0 rounded-lg border border-tarvolen-border bg-tarvolen-bg-muted px-3 text-[13px] text-tarvolen-text-primary outline-none transition-[border-color,box-shadow] " +
  "placeholder:text-tarvolen-text-placeholder focus-visible:border-tarvolen-clay focus-visible:ring-3 focus-visible:ring-tarvolen-clay-ring " +
  "disabled:cursor-not-allowed disabled:opacity-50";

export function Input({ className, type = "text", ...props }: ComponentProps<"input">) {
  return <input data-slot="input" type={type} className={cn(FIELD, "h-9", className)} {...props} />;
}

export function Textarea({ className, ...props }: ComponentProps<"textarea">) {
  return <textarea data-slot="textarea" className={cn(FIELD, "min-h-20 resize-y py-2 leading-relaxed", className)} {...props} />;
}
