// Under an answer that failed because its model service could not be
// reached: a way to that service's settings, and the transport's own words
// folded away under "Details".

import { ChevronDown, ChevronRight, Settings } from "lucide-react";
import { useState } from "react";
import type { ServiceFailure } from "../../conversations/records";
import { useI18n } from "../../settings/i18n";
import { openProviderSettings } from "../settings-view/providerFocus";

export function ServiceFailureCard({ failure }: { failure: ServiceFailure }) {
  const { t, format } = useI18n();
  const [open, setOpen] = useState(false);
  return (
    <div data-testid="service-failure" className="mt-1 flex flex-col items-start gap-1.5">
      <button
        type="button"
        data-testid="service-failure-settings"
        onClick={() => openProviderSettings(failure.providerId)}
        className="inline-flex items-center gap-1.5 rounded-lg border border-tarvolen-border bg-white px-2.5 py-1 text-[12.5px] text-tarvolen-text-secondary transition-colors hover:bg-tarvolen-bg-hover hover:text-tarvolen-text-primary"
      >
        <Settings className="size-3.5" />
        {format(t.chat.openServiceSettings, { name: failure.providerName })}
      </button>
      <button
        type="button"
        data-testid="service-failure-details"
        onClick={() => setOpen(!open)}
        className="flex items-center gap-1 text-[12px] text-tarvolen-text-muted transition-colors hover:text-tarvolen-text-secondary"
      >
        {open ? <ChevronDown className="size-3" /> : <ChevronRight className="size-3" />}
        {t.chat.errorDetails}
      </button>
      {open && (
        <pre className="select-text m-0 max-h-40 w-full overflow-auto whitespace-pre-wrap rounded-md bg-tarvolen-bg-muted px-2.5 py-2 font-mono text-[12px] text-tarvolen-text-secondary [overflow-wrap:anywhere]">
          {failure.detail}
        </pre>
      )}
    </div>
  );
}
