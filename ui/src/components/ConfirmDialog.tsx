import { Button } from "./Button";
import { DialogShell } from "./Dialog";

export interface ConfirmDialogProps {
  open: boolean;
  title: string;
  message: string;
  confirmText: string;
  cancelText: string;
  onConfirm: () => void;
  onCancel: () => void;
  /** "danger" draws the confirm button red. */
  variant?: "normal" | "danger";
}

/** Asks before an action; Escape and a press on the backdrop cancel. */
export function ConfirmDialog({ open, title, message, confirmText, cancelText, onConfirm, onCancel, variant = "normal" }: ConfirmDialogProps) {
  return (
    <DialogShell
      open={open}
      onClose={onCancel}
      title={title}
      description={message}
      testId="confirm-dialog"
      footer={
        <>
          <Button variant="outline" onClick={onCancel}>
            {cancelText}
          </Button>
          <Button variant={variant === "danger" ? "destructive" : "default"} onClick={onConfirm} data-testid="confirm-dialog-confirm">
            {confirmText}
          </Button>
        </>
      }
    />
  );
}
