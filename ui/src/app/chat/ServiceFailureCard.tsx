// Under an answer that failed for a cause the user can act on: a way to that
// service's settings where changing them can help, and the failure's own
// words folded away under "Details".

import { Settings } from "lucide-react";
import type { ServiceFailure } from "../../conversations/records";
import { useI18n } from "../../settings/i18n";
import { ErrorDetails } from "../settings-view/ErrorDetails";
import { openProviderSettings } from "../settings-view/providerFocus";

// A limit or the server's own fault passes by itself; its settings cannot fix it.
const SETTINGS_HELP: ReadonlySet<ServiceFailure["kind"]> = new Set(["wrong-key", "unreachable", "no-network", "not-found", "address-refused"]);

export function ServiceFailureCard({ failure }: { failure: ServiceFailure }) {
  const { t, format } = useI18n();
  return (
    <div data-testid="service-failure" data-cause={failure.kind} className="mt-1 flex flex-col items-start gap-1.5">
      {SETTINGS_HELP.has(failure.kind) && (
        <button
          type="button"
          data-testid="service-failure-settings"
          onClick={() => openProviderSettings(failure.providerId)}
          className="inline-flex items-center gap-1.5 rounded-lg border border-tarvolen-border bg-white px-2.5 py-1 text-[12.5px] text-tarvolen-text-secondary transition-colors hover:bg-tarvolen-bg-hover hover:text-tarvolen-text-primary"
        >
          <Settings className="size-3.5" />
          {format(t.chat.openServiceSettings, { name: failure.providerName })}
        </button>
      )}
      <ErrorDetails detail={failure.detail} testId="service-failure-details" />
    </div>
  );
}
