import type { ComponentProps } from "react";
import { ScrollArea as Primitive } from "radix-ui";
import { pageStyleNonce } from "./styleNonce";
import { cn } from "./cn";

function ScrollBar({ orientation = "vertical", className, ...props }: ComponentProps<typeof Primitive.Scrollbar>) {
  return (
    <Primitive.Scrollbar
      data-slot="scroll-area-scrollbar"
      orientation={orientation}
      className={cn(
        "flex touch-none select-none p-px transition-colors",
        orientation === "vertical" ? "h-full w-1.5" : "h-1.5 flex-col",
        className,
      )}
      {...props}
    >
      <Primitive.Thumb className="relative flex-1 rounded-full bg-black/10 hover:bg-black/20" />
    </Primitive.Scrollbar>
  );
}

/** A scrolling region with thin bars that show while the pointer is over it. */
export function ScrollArea({ className, children, viewportClassName, ...props }: ComponentProps<typeof Primitive.Root> & { viewportClassName?: string }) {
  return (
    <Primitive.Root data-slot="scroll-area" type="hover" className={cn("relative overflow-hidden", className)} {...props}>
      {/* The viewport's own wrapper is a table as wide as its widest row, which keeps long text from
          being cut off by its row (min-width: 0, truncation) and widens the content past the region. */}
      <Primitive.Viewport nonce={pageStyleNonce()} className={cn("size-full rounded-[inherit] [&>div]:block!", viewportClassName)}>
        {children}
      </Primitive.Viewport>
      <ScrollBar orientation="vertical" />
      <ScrollBar orientation="horizontal" />
      <Primitive.Corner />
    </Primitive.Root>
  );
}
