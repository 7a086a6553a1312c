import { Check, X } from "lucide-react";
import { useI18n, type ProviderModel } from "../../settings";
import { cn } from "../../components/cn";

/** A model to choose: its label (or id), its id, and the mark when it is the one in use. */
export function ModelCard({
  model,
  selected,
  onSelect,
  onRemove,
  testId,
}: {
  model: ProviderModel;
  selected: boolean;
  onSelect: () => void;
  /** Offered for models the user added by hand. */
  onRemove?: () => void;
  testId: string;
}) {
  const { t } = useI18n();
  const s = t.settings;
  return (
    <div className="relative">
      <button
        type="button"
        data-testid={testId}
        data-model-id={model.id}
        aria-pressed={selected}
        onClick={onSelect}
        className={cn(
          "flex w-full flex-col items-start gap-0.5 rounded-lg border px-3 py-2 text-left outline-none transition-colors focus-visible:ring-2 focus-visible:ring-tarvolen-clay-ring",
          selected
            ? "border-tarvolen-clay bg-tarvolen-clay-5 ring-1 ring-tarvolen-clay"
            : "border-tarvolen-border bg-white hover:border-tarvolen-border-hover hover:bg-tarvolen-bg-muted",
          onRemove && "pr-8",
        )}
      >
        <span className="flex w-full items-center gap-2">
          <span className="truncate text-[13px] font-medium text-tarvolen-text-primary">{model.label.trim() || model.id}</span>
          {selected && (
            <span className="ml-auto inline-flex shrink-0 items-center gap-0.5 rounded-full bg-tarvolen-clay-bg px-1.5 text-[11px] text-tarvolen-clay">
              <Check className="size-3" />
              {s.tarvolenModelsSelected}
            </span>
          )}
        </span>
        <span className="w-full truncate font-mono text-[11px] text-tarvolen-text-muted">
          {s.tarvolenModelId}: {model.id}
        </span>
      </button>
      {onRemove && (
        <button
          type="button"
          aria-label={t.common.delete}
          data-testid={`${testId}-remove`}
          onClick={onRemove}
          className="absolute right-1.5 top-1.5 inline-flex size-5 items-center justify-center rounded text-tarvolen-text-muted hover:bg-tarvolen-bg-hover hover:text-tarvolen-text-primary"
        >
          <X className="size-3" />
        </button>
      )}
    </div>
  );
}
