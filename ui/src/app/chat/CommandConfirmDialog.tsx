// Asks the user before the agent runs a command. The command is shown whole
// as text: what the user approves is exactly what runs.

import { AlertTriangle, Ban, ShieldAlert, ShieldCheck } from "lucide-react";
import type { ReactNode } from "react";
import type { CommandLevel } from "../../agent/tools/commandSafety";
import { useI18n, type Messages } from "../../settings/i18n";
import { zhCN } from "../../settings/i18n/zh-CN";
import { Button } from "../../components/Button";
import { cn } from "../../components/cn";
import { ApprovalDialog, MonoBox, solidButton } from "./ApprovalDialog";

export interface CommandConfirmInfo {
  level: CommandLevel;
  command: string;
  reason?: string;
}

export interface CommandConfirmDialogProps {
  request: CommandConfirmInfo;
  onConfirm: () => void;
  onCancel: () => void;
}

interface LevelLook {
  icon: ReactNode;
  tint: string;
  reasonBox: string;
  confirm: string;
}

const LOOKS: Record<CommandLevel, LevelLook> = {
  warn: {
    icon: <AlertTriangle className="size-5 text-amber-600" />,
    tint: "bg-amber-50",
    reasonBox: "border-amber-200 bg-amber-50 text-amber-800",
    confirm: "bg-amber-500 text-white hover:bg-amber-600",
  },
  danger: {
    icon: <ShieldAlert className="size-5 text-red-600" />,
    tint: "bg-red-50",
    reasonBox: "border-red-200 bg-red-50 text-red-800",
    confirm: "bg-red-600 text-white hover:bg-red-700",
  },
  block: {
    icon: <Ban className="size-5 text-red-900" />,
    tint: "bg-red-100",
    reasonBox: "border-red-300 bg-red-100 text-red-900",
    confirm: "",
  },
  safe: {
    icon: <ShieldCheck className="size-5 text-green-600" />,
    tint: "bg-green-50",
    reasonBox: "border-green-200 bg-green-50 text-green-800",
    confirm: "bg-green-600 text-white hover:bg-green-700",
  },
};

type ReasonKey = keyof Messages["commandConfirm"]["reasons"];

/** The safety rules hand over their own (Chinese) reason, which the model also reads; keyed back here by that text. */
const REASON_KEYS: ReadonlyMap<string, ReasonKey> = new Map(
  (Object.entries(zhCN.commandConfirm.reasons) as [ReasonKey, string][]).map(([key, text]) => [text, key]),
);

/** A rule's reason in the interface's language; any other reason (a caller's own text) as given. */
export function reasonForDisplay(reason: string, texts: Messages["commandConfirm"]): string {
  const key = REASON_KEYS.get(reason);
  return key ? texts.reasons[key] : reason;
}

export function CommandConfirmDialog({ request, onConfirm, onCancel }: CommandConfirmDialogProps) {
  const { t } = useI18n();
  const texts = t.commandConfirm;
  const look = LOOKS[request.level] ?? LOOKS.warn;
  const title = request.level === "danger" ? texts.titleDanger : request.level === "block" ? texts.titleBlock : texts.title;
  const description =
    request.level === "danger" ? texts.descriptionDanger : request.level === "block" ? texts.descriptionBlock : texts.description;
  return (
    <ApprovalDialog
      testId="command-confirm-dialog"
      onDismiss={onCancel}
      icon={look.icon}
      iconClassName={look.tint}
      title={title}
      description={description}
    >
      <MonoBox testId="command-confirm-command">{request.command}</MonoBox>
      {request.reason && (
        <div className={cn("mt-3 flex items-start gap-2 rounded-lg border px-3 py-2 text-[12.5px] leading-relaxed", look.reasonBox)}>
          <span className="mt-0.5 shrink-0 [&_svg]:size-4">{look.icon}</span>
          <span className="min-w-0 [overflow-wrap:anywhere]">{reasonForDisplay(request.reason, texts)}</span>
        </div>
      )}
      <div className="mt-6 flex items-center justify-end gap-2">
        <Button variant="outline" onClick={onCancel}>
          {texts.cancel}
        </Button>
        {request.level !== "block" && (
          <button type="button" data-testid="command-confirm-confirm" className={solidButton(look.confirm)} onClick={onConfirm}>
            {texts.confirm}
          </button>
        )}
      </div>
    </ApprovalDialog>
  );
}
