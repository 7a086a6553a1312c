// The frame both approval dialogs share: a card over a dimmed backdrop that
// a press on the backdrop never closes (an approval must be answered on
// purpose); Escape and the close button answer "no".

import { X } from "lucide-react";
import { Dialog } from "radix-ui";
import type { ReactNode } from "react";
import { useI18n } from "../../settings/i18n";
import { cn } from "../../components/cn";
import { portalContainer } from "../../components/portal";

export interface ApprovalDialogProps {
  /** Escape and the close button. */
  onDismiss: () => void;
  icon: ReactNode;
  /** Tint behind the icon. */
  iconClassName: string;
  title: ReactNode;
  description: ReactNode;
  children?: ReactNode;
  testId?: string;
}

export function ApprovalDialog({ onDismiss, icon, iconClassName, title, description, children, testId }: ApprovalDialogProps) {
  const { t } = useI18n();
  return (
    <Dialog.Root open onOpenChange={(open) => !open && onDismiss()}>
      <Dialog.Portal container={portalContainer()}>
        <Dialog.Overlay className="dialog-overlay fixed inset-0 z-50 bg-[#141413]/30 backdrop-blur-[1px]" />
        <Dialog.Content
          data-testid={testId}
          onPointerDownOutside={(event) => event.preventDefault()}
          onInteractOutside={(event) => event.preventDefault()}
          className={cn(
            "dialog-content fixed left-1/2 top-1/2 z-50 flex max-h-[88vh] w-[calc(100vw-48px)] max-w-[480px] -translate-x-1/2 -translate-y-1/2 flex-col",
            "overflow-y-auto rounded-2xl border border-tarvolen-border bg-white p-6 text-tarvolen-text-primary shadow-[0_24px_64px_-12px_rgba(20,20,19,0.25)] outline-none",
          )}
        >
          <div className="flex items-start gap-3 pr-6">
            <div className={cn("flex size-10 shrink-0 items-center justify-center rounded-xl", iconClassName)}>{icon}</div>
            <div className="min-w-0 pt-0.5">
              <Dialog.Title className="m-0 text-[16px] font-semibold leading-snug">{title}</Dialog.Title>
              <Dialog.Description className="mt-1 mb-0 text-[13px] leading-relaxed text-tarvolen-text-tertiary">
                {description}
              </Dialog.Description>
            </div>
          </div>
          {children}
          <Dialog.Close
            aria-label={t.common.close}
            className="absolute right-4 top-4 inline-flex size-7 items-center justify-center rounded-md text-tarvolen-text-muted outline-none transition-colors hover:bg-tarvolen-bg-hover hover:text-tarvolen-text-primary focus-visible:ring-2 focus-visible:ring-tarvolen-clay-ring"
          >
            <X className="size-4" />
          </Dialog.Close>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

/** A path or command as the user must read it: whole, wrapped, scrolling inside when long. */
export function MonoBox({ children, testId }: { children: string; testId?: string }) {
  return (
    <pre
      data-testid={testId}
      className="select-text m-0 mt-4 max-h-[40vh] overflow-auto whitespace-pre-wrap rounded-lg border border-tarvolen-border bg-tarvolen-bg-muted px-3 py-2.5 font-mono text-[12.5px] leading-relaxed text-tarvolen-text-primary [overflow-wrap:anywhere]"
    >
      {children}
    </pre>
  );
}

/** A filled button in a colour of its own (the shared button's colours would compete with it). */
export function solidButton(colours: string): string {
  return cn(
    "inline-flex h-9 shrink-0 select-none items-center justify-center gap-1.5 whitespace-nowrap rounded-lg px-4 text-[13px] font-medium shadow-xs outline-none transition-colors",
    "focus-visible:ring-2 focus-visible:ring-tarvolen-clay-ring disabled:pointer-events-none disabled:opacity-50",
    colours,
  );
}
