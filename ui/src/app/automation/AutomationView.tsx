// The automation view: a navigation column with its two tabs (scheduled
// tasks and triggers) and the page of the chosen one. The tab lives in the
// settings store, so other views can open the view on either page.

import { CalendarClock, Zap, type LucideIcon } from "lucide-react";
import { useI18n, useSettingsStore, type AutomationTab, type Messages } from "../../settings";
import { cn } from "../../components/cn";
import { SETTINGS_NAV_WIDTH } from "../settings-view/SettingsView";
import { ScheduledTasksPage } from "./ScheduledTasksPage";
import { TriggersPage } from "./TriggersPage";

const TABS: readonly { id: AutomationTab; icon: LucideIcon; label: (t: Messages) => string }[] = [
  { id: "schedule", icon: CalendarClock, label: (t) => t.schedule.title },
  { id: "trigger", icon: Zap, label: (t) => t.trigger.title },
];

export function AutomationView() {
  const { t } = useI18n();
  const tab = useSettingsStore((s) => s.activeAutomationTab);
  return (
    <div data-testid="automation-view" className="flex h-full min-h-0">
      <nav
        aria-label={t.sidebar.automation}
        className="flex shrink-0 flex-col gap-0.5 overflow-y-auto border-r border-tarvolen-border bg-tarvolen-bg-subtle px-3 py-3"
        style={{ width: SETTINGS_NAV_WIDTH }}
      >
        {TABS.map(({ id, icon: Icon, label }) => {
          const selected = id === tab;
          return (
            <button
              key={id}
              type="button"
              data-testid={`automation-tab-${id}`}
              aria-current={selected ? "page" : undefined}
              onClick={() => useSettingsStore.getState().setActiveAutomationTab(id)}
              className={cn(
                "flex min-h-9 w-full items-center gap-2.5 rounded-lg px-3 py-2 text-left text-[13px] outline-none transition-colors focus-visible:ring-2 focus-visible:ring-tarvolen-clay-ring",
                selected
                  ? "bg-tarvolen-bg-active font-medium text-tarvolen-text-primary"
                  : "text-tarvolen-text-secondary hover:bg-tarvolen-bg-hover hover:text-tarvolen-text-primary",
              )}
            >
              <Icon className={cn("size-4 shrink-0", selected ? "text-tarvolen-clay" : "text-tarvolen-text-tertiary")} />
              <span className="min-w-0 leading-snug">{label(t)}</span>
            </button>
          );
        })}
      </nav>
      <div key={tab} data-testid={`automation-page-${tab}`} className="min-w-0 flex-1 overflow-y-auto">
        <div className="mx-auto flex min-h-full max-w-[760px] flex-col px-8 py-6">{tab === "trigger" ? <TriggersPage /> : <ScheduledTasksPage />}</div>
      </div>
    </div>
  );
}
