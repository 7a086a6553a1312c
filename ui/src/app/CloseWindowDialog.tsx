import { Checkbox } from "radix-ui";
import { Check, TriangleExclamationPoint } from "lucide-react";
import { useChatStore } from "../conversations/chatStore";
import { useI18n } from "../settings";
import { chooseCloseAction, useCloseDialogStore } from "./closeRequests";
import { Button } from "../components/Button";
import { DialogShell } from "../components/Dialog";

/** Asks whether closing the window quits the program or hides it to the tray. */
export function CloseWindowDialog() {
  const { t } = useI18n();
  const { open, remember, setOpen, setRemember } = useCloseDialogStore();
  const taskRunning = useChatStore((s) => Object.values(s.conversations).some((c) => c.status === "running"));
  return (
    <DialogShell
      open={open}
      onClose={() => setOpen(false)}
      title={t.windowClose.title}
      description={t.windowClose.message}
      showClose
      testId="close-window-dialog"
      instantClose
      footer={
        <>
          <Button variant="outline" onClick={() => chooseCloseAction("minimize")} data-testid="close-dialog-minimize">
            {t.windowClose.minimize}
          </Button>
          <Button variant="default" onClick={() => chooseCloseAction("quit")} data-testid="close-dialog-quit">
            {t.windowClose.quit}
          </Button>
        </>
      }
    >
      {taskRunning && (
        <div
          data-testid="close-dialog-running"
          className="mt-4 flex items-start gap-2 rounded-lg border border-amber-200 bg-amber-50 px-3 py-2 text-[13px] leading-relaxed text-amber-800"
        >
          <TriangleExclamationPoint className="mt-0.5 size-4 shrink-0 text-amber-500" />
          <span>{t.windowClose.agentRunningWarning}</span>
        </div>
      )}
      <label className="mt-4 flex w-fit cursor-default select-none items-center gap-2 text-[13px] text-tarvolen-text-secondary">
        <Checkbox.Root
          checked={remember}
          onCheckedChange={(checked) => setRemember(checked === true)}
          data-testid="close-dialog-remember"
          className="inline-flex size-4 items-center justify-center rounded border border-tarvolen-border-hover bg-white outline-none transition-colors data-[state=checked]:border-tarvolen-clay data-[state=checked]:bg-tarvolen-clay focus-visible:ring-2 focus-visible:ring-tarvolen-clay-ring"
        >
          <Checkbox.Indicator>
            <Check className="size-3 text-white" strokeWidth={3} />
          </Checkbox.Indicator>
        </Checkbox.Root>
        {t.windowClose.rememberChoice}
      </label>
    </DialogShell>
  );
}
