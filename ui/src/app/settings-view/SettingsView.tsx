// The settings page: a fixed column of twelve tabs and the selected tab's
// panel beside it. The selected tab lives in the settings store, so other
// views can open the page on a given tab.

import {
  Brain,
  ChartColumn,
  Cpu,
  Globe,
  Heart,
  Info,
  MessageCircleHeart,
  MessagesSquare,
  Shield,
  SlidersHorizontal,
  Stethoscope,
  UserRound,
  type LucideIcon,
} from "lucide-react";
import { useI18n, useSettingsStore, type Messages, type SystemTab } from "../../settings";
import { SideNav } from "../../components/SideNav";
import { SETTINGS_PANELS } from "./settingsPanels";

interface TabEntry {
  id: SystemTab;
  icon: LucideIcon;
  label: (t: Messages) => string;
}

/** The tabs in the order of the navigation column. */
export const SETTINGS_TABS: readonly TabEntry[] = [
  { id: "usage", icon: ChartColumn, label: (t) => t.usage.title },
  { id: "account", icon: UserRound, label: (t) => t.settings.account },
  { id: "ai-services", icon: Cpu, label: (t) => t.settings.aiServices },
  { id: "im-channels", icon: MessagesSquare, label: (t) => t.imChannel.title },
  { id: "web-search", icon: Globe, label: (t) => t.webSearch.title },
  { id: "personal-memory", icon: Brain, label: (t) => t.sidebar.personalMemory },
  { id: "soul", icon: Heart, label: (t) => t.soul.title },
  { id: "sandbox", icon: Shield, label: (t) => t.settings.sandbox },
  { id: "general", icon: SlidersHorizontal, label: (t) => t.settings.general },
  { id: "diagnostic", icon: Stethoscope, label: (t) => t.diagnostic.title },
  { id: "feedback", icon: MessageCircleHeart, label: (t) => t.about.feedback },
  { id: "about", icon: Info, label: (t) => t.common.version },
];

/** The tab whose panel is shown: an id that names no tab shows the preferences. */
export function shownTab(tab: string): SystemTab {
  return SETTINGS_TABS.some((entry) => entry.id === tab) ? (tab as SystemTab) : "general";
}

export function SettingsView() {
  const { t } = useI18n();
  const activeTab = useSettingsStore((s) => s.activeSystemTab);
  const tab = shownTab(activeTab);
  const Panel = SETTINGS_PANELS[tab];

  return (
    <div data-testid="settings-view" className="flex h-full min-h-0">
      <SideNav
        label={t.settings.title}
        tabs={SETTINGS_TABS.map(({ id, icon, label }) => ({ id, icon, label: label(t) }))}
        active={tab}
        onSelect={(id) => useSettingsStore.getState().setActiveSystemTab(id)}
        testIdPrefix="settings-tab-"
      />
      <div key={tab} data-testid={`settings-panel-${tab}`} className="min-w-0 flex-1 overflow-y-auto">
        <div className="mx-auto flex min-h-full max-w-[760px] flex-col px-8 py-6"><Panel /></div>
      </div>
    </div>
  );
}
