// What every document view shows while it reads and draws, and when it fails.

import { LoaderCircle } from "lucide-react";
import { useI18n } from "../../../settings/i18n";

export function DocumentLoading() {
  const { t } = useI18n();
  return (
    <div data-testid="document-loading" className="flex h-full flex-1 flex-col items-center justify-center gap-2 text-[12px] text-tarvolen-text-tertiary">
      <LoaderCircle className="size-5 animate-spin text-tarvolen-clay" />
      <span>{t.panel.loadingDocument}</span>
    </div>
  );
}

export function DocumentError({ message }: { message: string }) {
  return (
    <div data-testid="document-error" className="flex h-full items-center justify-center p-6 text-center text-[13px] break-all text-red-500">
      {message}
    </div>
  );
}
