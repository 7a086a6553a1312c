// A failure's own words, folded away under "Details" below the sentence that
// names its cause.

import { ChevronDown, ChevronRight } from "lucide-react";
import { useState } from "react";
import { useI18n } from "../../settings/i18n";

export function ErrorDetails({ detail, testId = "error-details" }: { detail: string; testId?: string }) {
  const { t } = useI18n();
  const [open, setOpen] = useState(false);
  return (
    <>
      <button
        type="button"
        data-testid={testId}
        onClick={() => setOpen(!open)}
        className="flex items-center gap-1 text-[12px] text-tarvolen-text-muted transition-colors hover:text-tarvolen-text-secondary"
      >
        {open ? <ChevronDown className="size-3" /> : <ChevronRight className="size-3" />}
        {t.chat.errorDetails}
      </button>
      {open && (
        <pre
          data-testid={`${testId}-text`}
          className="select-text m-0 max-h-40 w-full overflow-auto whitespace-pre-wrap rounded-md bg-tarvolen-bg-muted px-2.5 py-2 font-mono text-[12px] text-tarvolen-text-secondary [overflow-wrap:anywhere]"
        >
          {detail}
        </pre>
      )}
    </>
  );
}
