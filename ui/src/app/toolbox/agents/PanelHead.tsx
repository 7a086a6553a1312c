// The head of a toolbox panel's list: its title, a search button that turns
// the head into the search field (the query lives in the settings so the
// toolbox can clear it on a tab change), and the "+" menu (or a plain "+"
// button when the panel has one way to add).

import { useState } from "react";
import { Plus, Search, X } from "lucide-react";
import { useI18n, useSettingsStore } from "../../../settings";
import { Button } from "../../../components/Button";
import { PopMenu, type PopMenuItem } from "./PopMenu";

export interface ToolboxPanelHeadProps {
  title: string;
  menuLabel: string;
  testId: string;
  menuItems?: PopMenuItem[];
  onAdd?: () => void;
}

export function ToolboxPanelHead({ title, menuLabel, menuItems = [], onAdd, testId }: ToolboxPanelHeadProps) {
  const { t } = useI18n();
  const query = useSettingsStore((s) => s.toolboxSearchQuery);
  const setQuery = useSettingsStore((s) => s.setToolboxSearchQuery);
  const [searching, setSearching] = useState(query !== "");
  const closeSearch = () => {
    setQuery("");
    setSearching(false);
  };

  return (
    <div className="flex h-14 shrink-0 items-center gap-1 px-3">
      {searching ? (
        <div className="flex min-w-0 flex-1 items-center gap-1 rounded-lg border border-tarvolen-border bg-tarvolen-bg-muted px-2">
          <Search className="size-3.5 shrink-0 text-tarvolen-text-muted" />
          <input
            autoFocus
            value={query}
            placeholder={t.toolbox.searchPlaceholder}
            className="h-8 min-w-0 flex-1 bg-transparent text-[13px] text-tarvolen-text-primary outline-none placeholder:text-tarvolen-text-placeholder"
            onChange={(e) => setQuery(e.target.value)}
            onKeyDown={(e) => e.key === "Escape" && closeSearch()}
            onBlur={() => query === "" && setSearching(false)}
            data-testid={`${testId}-search-input`}
          />
          <button type="button" aria-label={t.common.close} onMouseDown={(e) => e.preventDefault()} onClick={closeSearch}>
            <X className="size-3.5 text-tarvolen-text-muted" />
          </button>
        </div>
      ) : (
        <>
          <h2 className="flex-1 text-[15px] font-medium text-tarvolen-text-primary">{title}</h2>
          <Button variant="ghost" size="icon-sm" aria-label={t.common.search} onClick={() => setSearching(true)} data-testid={`${testId}-search`}>
            <Search className="size-4" />
          </Button>
        </>
      )}
      {onAdd ? (
        <Button variant="ghost" size="icon-sm" aria-label={menuLabel} onClick={onAdd} data-testid={`${testId}-add`}>
          <Plus className="size-4" />
        </Button>
      ) : (
        <PopMenu trigger={<Plus />} label={menuLabel} items={menuItems} testId={`${testId}-add-menu`} />
      )}
    </div>
  );
}
