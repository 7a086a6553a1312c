// The toolbox: a column of tabs and the selected tab's panel. The panel is
// keyed by the tab, so switching away discards it with any open editor.

import { Blocks, Bot, Plug } from "lucide-react";
import type { ComponentType } from "react";
import { useI18n, useSettingsStore } from "../../settings";
import { cn } from "../../components/cn";
import { AgentsPanel } from "./agents";
import { McpPanel } from "./mcp/McpPanel";
import { SkillsPanel } from "./skills/SkillsPanel";
import { uploadFolder } from "./skills/skillTransfer";

type Tab = "skills" | "agents" | "mcp";

const TABS: { id: Tab; icon: ComponentType<{ className?: string }> }[] = [
  { id: "skills", icon: Blocks },
  { id: "agents", icon: Bot },
  { id: "mcp", icon: Plug },
];

export function ToolboxView() {
  const { t } = useI18n();
  const active = useSettingsStore((s) => s.activeToolboxTab);
  const setTab = useSettingsStore((s) => s.setActiveToolboxTab);
  const labels: Record<Tab, string> = { skills: t.toolbox.skills, agents: t.toolbox.agents, mcp: t.toolbox.mcp };

  return (
    <div data-testid="toolbox-view" className="flex h-full min-h-0 bg-white">
      <nav className="flex w-44 shrink-0 flex-col gap-1 border-r border-tarvolen-border px-2 py-4" aria-label={t.toolbox.title}>
        <div className="px-3 pb-3 text-[15px] font-semibold text-tarvolen-text-primary">{t.toolbox.title}</div>
        {TABS.map(({ id, icon: Icon }) => (
          <button
            key={id}
            type="button"
            aria-current={active === id ? "page" : undefined}
            onClick={() => active !== id && setTab(id)}
            className={cn(
              "flex items-center gap-2 rounded-lg px-3 py-2 text-left text-[13px]",
              active === id ? "bg-tarvolen-bg-hover font-medium text-tarvolen-text-primary" : "text-tarvolen-text-secondary hover:bg-tarvolen-bg-muted",
            )}
            data-testid={`toolbox-tab-${id}`}
          >
            <Icon className="size-4" />
            {labels[id]}
          </button>
        ))}
      </nav>
      <div className="min-w-0 flex-1" key={active}>
        {active === "skills" ? (
          <SkillsPanel onUploadFile={() => void uploadFolder("skills")} />
        ) : active === "agents" ? (
          <AgentsPanel onUploadFile={() => void uploadFolder("agents")} />
        ) : (
          <McpPanel />
        )}
      </div>
    </div>
  );
}
