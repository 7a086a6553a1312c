// The automation view: a navigation column with its two tabs (scheduled
// tasks and triggers) and the page of the chosen one. The tab lives in the
// settings store, so other views can open the view on either page.

import { CalendarClock, Zap, type LucideIcon } from "lucide-react";
import { useI18n, useSettingsStore, type AutomationTab, type Messages } from "../../settings";
import { SideNav } from "../../components/SideNav";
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
      <SideNav
        label={t.sidebar.automation}
        tabs={TABS.map(({ id, icon, label }) => ({ id, icon, label: label(t) }))}
        active={tab}
        onSelect={(id) => useSettingsStore.getState().setActiveAutomationTab(id)}
        testIdPrefix="automation-tab-"
      />
      <div key={tab} data-testid={`automation-page-${tab}`} className="min-w-0 flex-1 overflow-y-auto">
        <div className="mx-auto flex min-h-full max-w-[760px] flex-col px-8 py-6">{tab === "trigger" ? <TriggersPage /> : <ScheduledTasksPage />}</div>
      </div>
    </div>
  );
}
