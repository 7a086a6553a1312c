import { CircleCheck, CircleExclamationPoint, Info, TriangleExclamationPoint, X } from "lucide-react";
import { useI18n } from "../settings";
import { cn } from "../components/cn";
import { useToastStore, type Toast, type ToastType } from "../base/toastStore";

const LOOK: Record<ToastType, { box: string; icon: string; title: string; message: string; action: string; Icon: typeof Info }> = {
  success: {
    box: "border-emerald-200 bg-emerald-50",
    icon: "text-emerald-600",
    title: "text-emerald-900",
    message: "text-emerald-800/80",
    action: "bg-emerald-600 text-white hover:bg-emerald-700",
    Icon: CircleCheck,
  },
  error: {
    box: "border-red-200 bg-red-50",
    icon: "text-red-600",
    title: "text-red-900",
    message: "text-red-800/80",
    action: "bg-red-600 text-white hover:bg-red-700",
    Icon: CircleExclamationPoint,
  },
  info: {
    box: "border-sky-200 bg-sky-50",
    icon: "text-sky-600",
    title: "text-sky-900",
    message: "text-sky-800/80",
    action: "bg-sky-600 text-white hover:bg-sky-700",
    Icon: Info,
  },
  warning: {
    box: "border-amber-200 bg-amber-50",
    icon: "text-amber-600",
    title: "text-amber-900",
    message: "text-amber-800/80",
    action: "bg-amber-500 text-white hover:bg-amber-600",
    Icon: TriangleExclamationPoint,
  },
};

function ToastItem({ toast }: { toast: Toast }) {
  const { t } = useI18n();
  const remove = useToastStore((s) => s.removeToast);
  const look = LOOK[toast.type];
  return (
    <div
      data-testid="toast"
      data-type={toast.type}
      className={cn("toast-in pointer-events-auto flex w-[360px] max-w-[calc(100vw-32px)] gap-2.5 rounded-xl border p-3 shadow-[0_10px_28px_-10px_rgba(20,20,19,0.25)]", look.box)}
    >
      <look.Icon className={cn("mt-px size-[18px] shrink-0", look.icon)} />
      <div className="min-w-0 flex-1">
        <div data-testid="toast-title" className={cn("text-[13px] font-semibold leading-snug", look.title)}>
          {toast.title}
        </div>
        {toast.message && <div className={cn("mt-0.5 break-words text-xs leading-relaxed", look.message)}>{toast.message}</div>}
        {toast.actions && toast.actions.length > 0 && (
          <div className="mt-2 flex flex-wrap gap-1.5">
            {toast.actions.map((action, index) => (
              <button
                key={action.label}
                type="button"
                data-testid="toast-action"
                onClick={() => {
                  action.onClick();
                  remove(toast.id);
                }}
                className={cn(
                  "h-6 rounded-md px-2.5 text-xs font-medium outline-none transition-colors focus-visible:ring-2 focus-visible:ring-black/20",
                  index === 0 ? look.action : "border border-black/10 bg-white/70 text-tarvolen-text-secondary hover:bg-white",
                )}
              >
                {action.label}
              </button>
            ))}
          </div>
        )}
      </div>
      <button
        type="button"
        aria-label={t.common.close}
        onClick={() => remove(toast.id)}
        className="-mr-1 -mt-1 inline-flex size-6 shrink-0 items-center justify-center rounded-md text-black/35 outline-none hover:bg-black/5 hover:text-black/60"
      >
        <X className="size-3.5" />
      </button>
    </div>
  );
}

/** The stack of toasts in the top-right corner, above everything else. */
export function ToastContainer() {
  const toasts = useToastStore((s) => s.toasts);
  if (toasts.length === 0) return null;
  return (
    <div role="status" aria-live="polite" data-testid="toast-stack" className="pointer-events-none fixed right-4 top-4 z-[100] flex flex-col gap-2">
      {toasts.map((toast) => (
        <ToastItem key={toast.id} toast={toast} />
      ))}
    </div>
  );
}
