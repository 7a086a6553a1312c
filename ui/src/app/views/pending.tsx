// Views and dialogs of the main window whose own pieces come later. Each
// keeps its place in the layout and its entry points working; its real
// component replaces it here.

import { Construction } from "lucide-react";
import { useI18n } from "../../settings";
import { Button } from "../../components/Button";
import { DialogShell } from "../../components/Dialog";

function ComingSoon({ testId, title }: { testId: string; title: string }) {
  const { t } = useI18n();
  return (
    <div data-testid={testId} className="flex h-full flex-col items-center justify-center gap-3 text-tarvolen-text-muted">
      <Construction className="size-8 text-tarvolen-text-placeholder" strokeWidth={1.5} />
      <div className="text-[15px] font-medium text-tarvolen-text-secondary">{title}</div>
      <div className="text-[13px]">{t.common.comingSoon}</div>
    </div>
  );
}

export function AutomationView() {
  const { t } = useI18n();
  return <ComingSoon testId="automation-view" title={t.sidebar.automation} />;
}

function PendingDialog({ open, onClose, title }: { open: boolean; onClose: () => void; title: string }) {
  const { t } = useI18n();
  return (
    <DialogShell
      open={open}
      onClose={onClose}
      title={title}
      description={t.common.comingSoon}
      showClose
      footer={<Button onClick={onClose}>{t.common.close}</Button>}
    />
  );
}

export function ShareExportDialog({
  open,
  onClose,
}: {
  open: boolean;
  onClose: () => void;
  conversationId: string | null;
  defaultFileName: string;
}) {
  const { t } = useI18n();
  return <PendingDialog open={open} onClose={onClose} title={t.share.exportDialogTitle} />;
}
