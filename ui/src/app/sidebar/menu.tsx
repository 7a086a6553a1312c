import type { ComponentProps, ReactNode } from "react";
import { ChevronRight } from "lucide-react";
import { ContextMenu } from "radix-ui";
import { cn } from "../../components/cn";
import { portalContainer } from "../../components/portal";

// The sidebar's right-click menus: kept 8 px inside the window, closed by a
// press anywhere else.

const PANEL =
  "animate-in z-[70] min-w-[176px] overflow-y-auto rounded-xl border border-tarvolen-border bg-white p-1 text-[13px] shadow-[0_12px_32px_-8px_rgba(20,20,19,0.2)] outline-none";

const ITEM =
  "flex h-8 cursor-default select-none items-center gap-2 rounded-md px-2 text-tarvolen-text-secondary outline-none data-[highlighted]:bg-tarvolen-bg-muted data-[highlighted]:text-tarvolen-text-primary data-[disabled]:opacity-50 [&_svg]:size-3.5 [&_svg]:shrink-0 [&_svg]:text-tarvolen-text-tertiary";

export function MenuContent({ children, onCloseAutoFocus }: { children: ReactNode; onCloseAutoFocus?: (event: Event) => void }) {
  return (
    <ContextMenu.Portal container={portalContainer()}>
      <ContextMenu.Content collisionPadding={8} className={PANEL} onCloseAutoFocus={onCloseAutoFocus}>
        {children}
      </ContextMenu.Content>
    </ContextMenu.Portal>
  );
}

export function MenuItem({
  icon,
  children,
  danger = false,
  selected = false,
  ...props
}: ComponentProps<typeof ContextMenu.Item> & { icon?: ReactNode; danger?: boolean; selected?: boolean }) {
  return (
    <ContextMenu.Item
      className={cn(
        ITEM,
        danger && "text-tarvolen-danger data-[highlighted]:bg-red-50 data-[highlighted]:text-tarvolen-danger [&_svg]:text-tarvolen-danger",
        selected && "bg-tarvolen-clay-bg text-tarvolen-text-primary",
      )}
      {...props}
    >
      {icon}
      <span className="truncate">{children}</span>
    </ContextMenu.Item>
  );
}

export function MenuSeparator() {
  return <ContextMenu.Separator className="mx-1 my-1 h-px bg-tarvolen-border" />;
}

/** A submenu: opens beside its entry, downwards when it fits, never shorter than 120 px. */
export function SubMenu({ icon, label, children, testId }: { icon?: ReactNode; label: ReactNode; children: ReactNode; testId?: string }) {
  return (
    <ContextMenu.Sub>
      <ContextMenu.SubTrigger className={cn(ITEM, "data-[state=open]:bg-tarvolen-bg-muted")} data-testid={testId}>
        {icon}
        <span className="flex-1 truncate">{label}</span>
        <ChevronRight className="ml-auto" />
      </ContextMenu.SubTrigger>
      <ContextMenu.Portal container={portalContainer()}>
        <ContextMenu.SubContent
          collisionPadding={8}
          sideOffset={4}
          className={cn(PANEL, "max-h-[max(120px,var(--radix-context-menu-content-available-height))]")}
        >
          {children}
        </ContextMenu.SubContent>
      </ContextMenu.Portal>
    </ContextMenu.Sub>
  );
}

export const MenuRoot = ContextMenu.Root;
export const MenuTrigger = ContextMenu.Trigger;
