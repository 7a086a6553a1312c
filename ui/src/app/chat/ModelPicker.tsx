// The panel above the model button: favourites, recent models and every
// enabled provider's models, with a search box.

import { Brain, Check, Eye, Globe, ImageIcon, Layers, Search, Star, Wrench } from "lucide-react";
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useSettingsStore, type ModelRef, type ProviderModel, type ProviderSettings } from "../../settings";
import { useI18n } from "../../settings/i18n";
import { productNameForDisplay } from "../../settings/i18n";
import { cn } from "../../components/cn";
import { shiftStyle, useKeepInWindow } from "../../components/useKeepInWindow";

export type ModelCapabilityIcon = "thinking" | "vision" | "long_context" | "web_search" | "tool_use" | "image_gen";

const ICONS: Record<ModelCapabilityIcon, typeof Brain> = {
  thinking: Brain,
  vision: Eye,
  long_context: Layers,
  web_search: Globe,
  tool_use: Wrench,
  image_gen: ImageIcon,
};
const ORDER: ModelCapabilityIcon[] = ["thinking", "vision", "long_context", "web_search", "tool_use", "image_gen"];

export function modelCapabilityIcons(model: ProviderModel | undefined, provider: ProviderSettings | undefined): ModelCapabilityIcon[] {
  const own = new Set<string>(model?.capabilities ?? []);
  if (provider?.capabilities?.webSearch) own.add("web_search");
  if (provider?.capabilities?.imageGen) own.add("image_gen");
  return ORDER.filter((tag) => own.has(tag));
}

export function CapabilityIcons({ tags }: { tags: readonly ModelCapabilityIcon[] }) {
  if (tags.length === 0) return null;
  return (
    <span className="inline-flex items-center gap-0.5 text-tarvolen-text-muted">
      {tags.map((tag) => {
        const Icon = ICONS[tag];
        return <Icon key={tag} className="size-3" aria-label={tag} />;
      })}
    </span>
  );
}

export interface ModelPickerProps {
  open: boolean;
  onClose: () => void;
  anchor: HTMLElement | null;
}

interface Row {
  provider: ProviderSettings;
  model: ProviderModel;
}

const sameRef = (a: ModelRef, provider: string, model: string) => a.providerId === provider && a.modelId === model;

export function ModelPicker({ open, onClose, anchor }: ModelPickerProps) {
  const { t } = useI18n();
  const providers = useSettingsStore((s) => s.providers);
  const active = useSettingsStore((s) => s.activeModel);
  const favorites = useSettingsStore((s) => s.favoriteModels);
  const recents = useSettingsStore((s) => s.recentModels);
  const [query, setQuery] = useState("");
  const panel = useRef<HTMLDivElement>(null);
  const search = useRef<HTMLInputElement>(null);
  const shift = useKeepInWindow(panel, open);

  useLayoutEffect(() => {
    if (!open) return;
    setQuery("");
    search.current?.focus();
  }, [open]);

  useEffect(() => {
    if (!open) return;
    const onDown = (event: PointerEvent) => {
      const target = event.target as Node;
      if (panel.current?.contains(target) || anchor?.contains(target)) return;
      onClose();
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.preventDefault();
      event.stopPropagation();
      onClose();
    };
    document.addEventListener("pointerdown", onDown);
    document.addEventListener("keydown", onKey, true);
    return () => {
      document.removeEventListener("pointerdown", onDown);
      document.removeEventListener("keydown", onKey, true);
    };
  }, [open, anchor, onClose]);

  const usable = useMemo(() => providers.filter((p) => p.enabled && p.models.length > 0), [providers]);
  const q = query.trim().toLowerCase();
  const matches = (row: Row) =>
    q === "" || row.model.label.toLowerCase().includes(q) || row.model.id.toLowerCase().includes(q) || productNameForDisplay(row.provider.name).toLowerCase().includes(q);
  const find = (ref: ModelRef): Row | null => {
    const provider = usable.find((p) => p.id === ref.providerId);
    const model = provider?.models.find((m) => m.id === ref.modelId);
    return provider && model ? { provider, model } : null;
  };
  const favoriteRows = favorites.map(find).filter((row): row is Row => row !== null && matches(row));
  const recentRows = recents.map(find).filter((row): row is Row => row !== null && matches(row));
  const sections = usable
    .map((provider) => ({ provider, rows: provider.models.map((model) => ({ provider, model })).filter(matches) }))
    .filter((section) => section.rows.length > 0);

  if (!open) return null;

  const choose = (row: Row) => {
    useSettingsStore.getState().selectModel(row.provider.id, row.model.id);
    onClose();
  };

  const renderRow = (row: Row, key: string, dimmed = false): ReactNode => {
    const isActive = !dimmed && sameRef(active, row.provider.id, row.model.id);
    const isFavorite = favorites.some((f) => sameRef(f, row.provider.id, row.model.id));
    return (
      <div
        key={key}
        role="option"
        aria-selected={isActive}
        onClick={() => choose(row)}
        className={cn(
          "group flex cursor-pointer items-center gap-2 rounded-lg px-2 py-1.5 text-[13px] transition-colors hover:bg-tarvolen-bg-muted",
          dimmed ? "text-tarvolen-text-tertiary" : "text-tarvolen-text-primary",
        )}
      >
        <span className="min-w-0 flex-1 truncate">{productNameForDisplay(row.model.label) || row.model.id}</span>
        <CapabilityIcons tags={modelCapabilityIcons(row.model, row.provider)} />
        <button
          type="button"
          aria-label={t.chat.modelPickerFavorite}
          onClick={(event) => {
            event.stopPropagation();
            useSettingsStore.getState().toggleFavorite(row.provider.id, row.model.id);
          }}
          className={cn("rounded p-0.5 transition-opacity", isFavorite ? "text-amber-500" : "text-tarvolen-text-placeholder opacity-0 group-hover:opacity-100")}
        >
          <Star className={cn("size-3.5", isFavorite && "fill-current")} />
        </button>
        <span className="w-3.5 shrink-0">{isActive && <Check className="size-3.5 text-tarvolen-clay" />}</span>
      </div>
    );
  };

  const heading = (text: string) => <div className="px-2 pt-2 pb-1 text-[11px] font-medium text-tarvolen-text-muted">{text}</div>;

  return (
    <div
      ref={panel}
      data-testid="model-picker"
      role="listbox"
      style={shiftStyle(shift)}
      className="absolute bottom-full left-0 z-40 mb-2 flex max-h-96 w-72 flex-col overflow-hidden rounded-xl border border-tarvolen-border bg-white shadow-[0_12px_40px_-8px_rgba(20,20,19,0.25)]"
    >
      {usable.length === 0 ? (
        <div className="px-4 py-5 text-center">
          <div className="text-[13px] font-medium text-tarvolen-text-primary">{t.settings.noProviders}</div>
          <div className="mt-1 text-[12px] text-tarvolen-text-muted">{t.settings.noProvidersHint}</div>
          <button
            type="button"
            onClick={() => {
              onClose();
              useSettingsStore.getState().openSystemSettings();
            }}
            className="mt-3 rounded-lg bg-tarvolen-clay px-3 py-1.5 text-[12.5px] font-medium text-white hover:bg-tarvolen-clay-hover"
          >
            {t.common.appName} {t.settings.title}
          </button>
        </div>
      ) : (
        <>
          <div className="flex items-center gap-2 border-b border-tarvolen-border px-3 py-2">
            <Search className="size-3.5 text-tarvolen-text-muted" />
            <input
              ref={search}
              value={query}
              onChange={(event) => setQuery(event.target.value)}
              placeholder={t.chat.modelPickerSearch}
              className="min-w-0 flex-1 bg-transparent text-[13px] outline-none"
            />
          </div>
          <div className="overflow-y-auto p-1">
            {favoriteRows.length > 0 && (
              <>
                {heading(t.chat.modelPickerFavorites)}
                {favoriteRows.map((row) => renderRow(row, `f-${row.provider.id}-${row.model.id}`))}
              </>
            )}
            {recentRows.length > 0 && (
              <>
                {heading(t.chat.modelPickerRecent)}
                {recentRows.map((row) => renderRow(row, `r-${row.provider.id}-${row.model.id}`, true))}
              </>
            )}
            {(favoriteRows.length > 0 || recentRows.length > 0) && <div className="my-1 h-px bg-tarvolen-border" />}
            {sections.map((section) => (
              <div key={section.provider.id}>
                {heading(productNameForDisplay(section.provider.name))}
                {section.rows.map((row) => renderRow(row, `p-${row.provider.id}-${row.model.id}`))}
              </div>
            ))}
            {sections.length === 0 && <div className="px-2 py-4 text-center text-[12.5px] text-tarvolen-text-muted">{t.chat.modelPickerNoModels}</div>}
          </div>
        </>
      )}
    </div>
  );
}
