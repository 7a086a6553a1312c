// The toolbox's agents tab: the agents the user can address with "@", one
// of them in detail, switching them on and off, and the editor.

import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { Check, MoreHorizontal } from "lucide-react";
import { MarkdownContent } from "../../../preview/markdown";
import { useI18n, useSettingsStore } from "../../../settings";
import { MAIN_AGENT_NAME, agentLoader, useDiscoveryStore, type AgentDefinition, type AgentSummary } from "../../../skills";
import { Button } from "../../../components/Button";
import { cn } from "../../../components/cn";
import { Switch } from "../../../components/Switch";
import { AgentEditor } from "./AgentEditor";
import { DEFAULT_AVATAR, filterAgents, isRemovable, isShipped, localizeAgent, removeAgent } from "./agentData";
import { startChatFromToolbox } from "../skills/SkillsPanel";
import { startChatWithAgent } from "./agentChat";
import { ToolboxPanelHead } from "./PanelHead";
import { PopMenu } from "./PopMenu";
import { ListGroup } from "../ListGroup";

export interface AgentsPanelProps {
  /** The toolbox's folder import for agents; the "+" menu leaves it out when absent. */
  onUploadFile?: () => void;
}

// The lists carry summaries; the registry holds the full definitions.
function fullAgent(summary: AgentSummary): AgentDefinition {
  return agentLoader.getAgent(summary.name) ?? { ...summary, systemPrompt: "", filePath: "" };
}

type Editing = { agent: AgentDefinition | null } | null;

export function AgentsPanel({ onUploadFile }: AgentsPanelProps = {}) {
  const { t, locale } = useI18n();
  const summaries = useDiscoveryStore((s) => s.agents);
  const query = useSettingsStore((s) => s.toolboxSearchQuery);
  const [selected, setSelected] = useState<string | null>(null);
  const [editing, setEditing] = useState<Editing>(null);
  const pickedFirst = useRef(false);

  useEffect(() => {
    void useDiscoveryStore.getState().refresh();
  }, []);

  const agents = useMemo(() => summaries.filter((s) => s.name !== MAIN_AGENT_NAME).map(fullAgent), [summaries]);
  const filtered = useMemo(() => filterAgents(agents, query), [agents, query]);
  const mine = filtered.filter((a) => !isShipped(a));
  const examples = filtered.filter(isShipped);
  const shown = [...mine, ...examples];

  useEffect(() => {
    if (pickedFirst.current || agents.length === 0) return;
    pickedFirst.current = true;
    setSelected((agents.find((a) => !isShipped(a)) ?? agents[0]).name);
  }, [agents]);

  const current = agents.find((a) => a.name === selected) ?? null;

  async function uninstall(agent: AgentDefinition) {
    if (!isRemovable(agent)) return;
    try {
      await removeAgent(agent);
      const index = shown.findIndex((a) => a.name === agent.name);
      const next = (index > 0 ? shown[index - 1] : undefined) ?? shown[index + 1] ?? null;
      setSelected(next && next.name !== agent.name ? next.name : null);
      await useDiscoveryStore.getState().refresh();
    } catch (error) {
      console.error("Failed to delete agent:", error);
    }
  }

  if (editing) {
    return <AgentEditor agent={editing.agent} onClose={() => setEditing(null)} />;
  }

  return (
    <div data-testid="agents-panel" className="flex h-full min-h-0">
      <div className="flex w-72 shrink-0 flex-col border-r border-tarvolen-border">
        <ToolboxPanelHead
          title={t.toolbox.agents}
          menuLabel={t.toolbox.createAgent}
          testId="agents"
          menuItems={[
            { label: t.toolbox.createWithTarvolen, onSelect: () => startChatFromToolbox(t.toolbox.aiCreateAgentPrompt), testId: "agents-create-ai" },
            { label: t.toolbox.createManually, onSelect: () => setEditing({ agent: null }), testId: "agents-create-manual" },
            ...(onUploadFile ? [{ label: t.toolbox.uploadFile, onSelect: onUploadFile, testId: "agents-upload" }] : []),
          ]}
        />
        <div className="min-h-0 flex-1 overflow-y-auto px-2 pb-3">
          {shown.length === 0 ? (
            <p className="px-3 py-6 text-center text-[13px] text-tarvolen-text-muted">{t.toolbox.noAgentsFound}</p>
          ) : (
            <>
              <AgentGroup testId="agents-group-mine" title={t.toolbox.myAgents} agents={mine} selected={selected} onSelect={setSelected} locale={locale} />
              <AgentGroup
                testId="agents-group-examples"
                title={t.toolbox.exampleAgents}
                agents={examples}
                selected={selected}
                onSelect={setSelected}
                locale={locale}
              />
            </>
          )}
        </div>
      </div>
      <div className="min-w-0 flex-1 overflow-y-auto">
        {current && <AgentDetail agent={current} onEdit={() => setEditing({ agent: current })} onUninstall={() => void uninstall(current)} />}
      </div>
    </div>
  );
}

function AgentGroup({
  title,
  agents,
  selected,
  onSelect,
  locale,
  testId,
}: {
  title: string;
  agents: AgentDefinition[];
  selected: string | null;
  onSelect: (name: string) => void;
  locale: string;
  testId: string;
}) {
  return (
    <ListGroup title={title} count={agents.length} testId={testId}>
      {agents.map((agent) => {
          const texts = localizeAgent(agent, locale);
          return (
            <button
              key={agent.name}
              type="button"
              data-testid={`agent-row-${agent.name}`}
              aria-current={agent.name === selected}
              onClick={() => onSelect(agent.name)}
              className={cn(
                "flex w-full items-center gap-2 rounded-lg px-2 py-2 text-left transition-colors",
                agent.name === selected ? "bg-tarvolen-bg-hover" : "hover:bg-tarvolen-bg-hover",
              )}
            >
              <span className="text-[18px] leading-none">{agent.avatar || DEFAULT_AVATAR}</span>
              {/* The name keeps its line; the tags go under it so neither is cut short. */}
              <span className="flex min-w-0 flex-1 flex-col gap-1">
                <span className="truncate text-[13px] text-tarvolen-text-primary">{texts.name}</span>
                {texts.tags.length > 0 && (
                  <span className="flex min-w-0 gap-1 overflow-hidden">
                    {texts.tags.slice(0, 2).map((tag) => (
                      <span key={tag} className="truncate rounded bg-tarvolen-bg-muted px-1.5 py-0.5 text-[11px] text-tarvolen-text-muted">
                        {tag}
                      </span>
                    ))}
                  </span>
                )}
              </span>
            </button>
          );
        })}
    </ListGroup>
  );
}

function AgentDetail({ agent, onEdit, onUninstall }: { agent: AgentDefinition; onEdit: () => void; onUninstall: () => void }) {
  const { t, locale } = useI18n();
  const enabled = useSettingsStore((s) => !s.disabledAgents.includes(agent.name));
  const toggle = useSettingsStore((s) => s.toggleAgentEnabled);
  const [showSource, setShowSource] = useState(false);
  const texts = localizeAgent(agent, locale);
  const isMain = agent.name === MAIN_AGENT_NAME;
  const shipped = isShipped(agent);

  return (
    <div data-testid="agent-detail" className="mx-auto max-w-3xl px-8 py-6">
      <div className="flex items-center gap-3">
        <span className="text-[32px] leading-none">{isMain ? "✦" : agent.avatar || DEFAULT_AVATAR}</span>
        <h3 className="min-w-0 flex-1 truncate text-[20px] font-semibold text-tarvolen-text-primary">{isMain ? "Tarvolen AI" : texts.name}</h3>
        {!isMain && (
          <div className="flex shrink-0 items-center gap-2">
            {enabled && (
              <Button size="sm" data-testid="agent-start-chat" onClick={() => startChatWithAgent(agent.name)}>
                {t.toolbox.agentStartChat}
              </Button>
            )}
            <Switch
              checked={enabled}
              onChange={() => toggle(agent.name)}
              aria-label={enabled ? t.toolbox.agentEnabled : t.toolbox.agentDisabled}
              data-testid="agent-enabled"
            />
            {!shipped && (
              <PopMenu
                trigger={<MoreHorizontal />}
                label={t.toolbox.agentDetail}
                testId="agent-actions"
                items={[
                  { label: t.toolbox.agentEdit, onSelect: onEdit, testId: "agent-edit" },
                  { label: t.toolbox.uninstall, onSelect: onUninstall, danger: true, testId: "agent-uninstall" },
                ]}
              />
            )}
          </div>
        )}
      </div>

      <dl className="mt-6 space-y-5 text-[13px]">
        <Field label={t.toolbox.skillAddedBy}>{shipped ? t.toolbox.skillSourceBuiltin : t.toolbox.skillSourceUser}</Field>
        <Field label={t.toolbox.skillEditorDescription}>{texts.description}</Field>
        {texts.intro && <Field label={t.toolbox.agentIntro}>{texts.intro}</Field>}
        {texts.expertise.length > 0 && (
          <Field label={t.toolbox.agentExpertise}>
            <ul className="space-y-1">
              {texts.expertise.map((item) => (
                <li key={item} className="flex items-center gap-2">
                  <Check className="size-3.5 text-tarvolen-clay" />
                  {item}
                </li>
              ))}
            </ul>
          </Field>
        )}
        {texts.samplePrompts.length > 0 && (
          <Field label={t.toolbox.agentSamplePrompts}>
            <div className="flex flex-col items-start gap-2">
              {texts.samplePrompts.map((prompt) => (
                <button
                  key={prompt}
                  type="button"
                  data-testid="agent-sample-prompt"
                  onClick={() => startChatWithAgent(agent.name, prompt)}
                  className="rounded-lg border border-tarvolen-border px-3 py-1.5 text-left text-tarvolen-text-secondary transition-colors hover:border-tarvolen-border-hover hover:text-tarvolen-text-primary"
                >
                  {`\u201c${prompt}\u201d`}
                </button>
              ))}
            </div>
          </Field>
        )}
      </dl>

      {!isMain && agent.systemPrompt && (
        <section data-testid="agent-prompt" className="mt-6 rounded-xl border border-tarvolen-border">
          <div className="flex gap-1 border-b border-tarvolen-border p-1.5">
            {(["preview", "source"] as const).map((mode) => {
              const active = (mode === "source") === showSource;
              return (
                <button
                  key={mode}
                  type="button"
                  aria-pressed={active}
                  onClick={() => setShowSource(mode === "source")}
                  className={cn(
                    "h-7 rounded-md px-2.5 text-[12px]",
                    active ? "bg-tarvolen-bg-muted font-medium text-tarvolen-text-primary" : "text-tarvolen-text-tertiary hover:text-tarvolen-text-primary",
                  )}
                >
                  {mode === "source" ? t.panel.sourceMode : t.panel.previewMode}
                </button>
              );
            })}
          </div>
          <div className="p-4">
            {showSource ? (
              <pre data-testid="agent-prompt-source" className="whitespace-pre-wrap break-words font-mono text-[12px] text-tarvolen-text-secondary">
                {agent.systemPrompt}
              </pre>
            ) : (
              <MarkdownContent content={agent.systemPrompt} />
            )}
          </div>
        </section>
      )}
    </div>
  );
}

function Field({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div>
      <dt className="mb-1.5 text-[12px] font-medium text-tarvolen-text-muted">{label}</dt>
      <dd className="leading-relaxed text-tarvolen-text-primary">{children}</dd>
    </div>
  );
}
