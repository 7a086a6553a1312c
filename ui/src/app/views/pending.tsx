// Views and dialogs of the main window whose own pieces come later. Each
// keeps its place in the layout and its entry points working; its real
// component replaces it here.

import { Construction } from "lucide-react";
import { useI18n } from "../../settings";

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
