import type { ReactNode } from "react";
import { Tooltip as Primitive } from "radix-ui";
import { portalContainer } from "./portal";

/** Gives tooltips below it their opening delay (0 unless told). */
export function TooltipProvider({ delayDuration = 0, children }: { delayDuration?: number; children: ReactNode }) {
  return <Primitive.Provider delayDuration={delayDuration}>{children}</Primitive.Provider>;
}

/** A tooltip over its single child element; without content the child stands alone. */
export function Tooltip({
  content,
  side = "bottom",
  children,
}: {
  content: ReactNode;
  side?: "top" | "right" | "bottom" | "left";
  children: ReactNode;
}) {
  if (content === undefined || content === null || content === "") return <>{children}</>;
  return (
    <Primitive.Root>
      <Primitive.Trigger asChild>{children}</Primitive.Trigger>
      <Primitive.Portal container={portalContainer()}>
        <Primitive.Content
          side={side}
          sideOffset={6}
          collisionPadding={8}
          className="animate-in z-[60] max-w-64 rounded-md bg-[#2b2a27] px-2 py-1 text-xs leading-snug text-white shadow-md"
        >
          {content}
        </Primitive.Content>
      </Primitive.Portal>
    </Primitive.Root>
  );
}
