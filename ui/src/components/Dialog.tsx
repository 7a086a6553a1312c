import type { ReactNode } from "react";
import { X } from "lucide-react";
import { Dialog as Primitive } from "radix-ui";
import { useI18n } from "../settings";
import { cn } from "./cn";
import { portalContainer } from "./portal";

export interface DialogShellProps {
  open: boolean;
  /** Called when the dialog asks to close: Escape, a press on the backdrop, the close button. */
  onClose: () => void;
  title: ReactNode;
  /** Text under the title, read out with it. */
  description?: ReactNode;
  children?: ReactNode;
  /** Buttons at the bottom, right-aligned. */
  footer?: ReactNode;
  /** Shows the close cross in the top-right corner. */
  showClose?: boolean;
  /** A press on the backdrop closes the dialog (true unless told). */
  closeOnBackdrop?: boolean;
  className?: string;
  testId?: string;
  /** Leaves without the closing animation (when what follows hides the window at once). */
  instantClose?: boolean;
}

/** A modal dialog centred over a dimmed backdrop; Escape closes it. */
export function DialogShell({
  open,
  onClose,
  title,
  description,
  children,
  footer,
  showClose = false,
  closeOnBackdrop = true,
  className,
  testId,
  instantClose = false,
}: DialogShellProps) {
  const { t } = useI18n();
  return (
    <Primitive.Root open={open} onOpenChange={(next) => !next && onClose()}>
      <Primitive.Portal container={portalContainer()}>
        <Primitive.Overlay className={cn("dialog-overlay fixed inset-0 z-50 bg-[#141413]/30", instantClose && "instant-close")} />
        <Primitive.Content
          data-testid={testId}
          onPointerDownOutside={(event) => {
            if (!closeOnBackdrop) event.preventDefault();
          }}
          className={cn(
            instantClose && "instant-close",
            "dialog-content fixed left-1/2 top-1/2 z-50 flex max-h-[85vh] w-[calc(100vw-48px)] max-w-[420px] -translate-x-1/2 -translate-y-1/2 flex-col",
            "rounded-2xl border border-tarvolen-border bg-white p-6 text-tarvolen-text-primary shadow-[0_24px_64px_-12px_rgba(20,20,19,0.25)] outline-none",
            className,
          )}
        >
          <Primitive.Title className="m-0 pr-6 text-[16px] font-semibold leading-snug">{title}</Primitive.Title>
          {description ? (
            <Primitive.Description className="mt-2 mb-0 text-[13px] leading-relaxed text-tarvolen-text-tertiary">
              {description}
            </Primitive.Description>
          ) : (
            <Primitive.Description className="sr-only">{typeof title === "string" ? title : ""}</Primitive.Description>
          )}
          {children}
          {footer && <div className="mt-6 flex items-center justify-end gap-2">{footer}</div>}
          {showClose && (
            <Primitive.Close
              aria-label={t.common.close}
              className="absolute right-4 top-4 inline-flex size-7 items-center justify-center rounded-md text-tarvolen-text-muted outline-none transition-colors hover:bg-tarvolen-bg-hover hover:text-tarvolen-text-primary focus-visible:ring-2 focus-visible:ring-tarvolen-clay-ring"
            >
              <X className="size-4" />
            </Primitive.Close>
          )}
        </Primitive.Content>
      </Primitive.Portal>
    </Primitive.Root>
  );
}
