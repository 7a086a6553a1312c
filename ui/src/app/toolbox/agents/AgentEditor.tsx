// The page that creates or edits an agent; it replaces the agents list
// until it is saved or closed.

import { useMemo, useState, type ReactNode } from "react";
import { ArrowLeft } from "lucide-react";
import { MarkdownContent } from "../../../preview/markdown";
import { getActiveProvider, useI18n, useSettingsStore } from "../../../settings";
import { useDiscoveryStore, type AgentDefinition, type AgentMemory } from "../../../skills";
import { Button } from "../../../components/Button";
import { cn } from "../../../components/cn";
import { Input, Textarea } from "../../../components/Input";
import { SelectMenu } from "../../../components/SelectMenu";
import { Switch } from "../../../components/Switch";
import { InlineChoice } from "../../settings-view/settingsUi";
import { DEFAULT_AVATAR, MODEL_INHERIT, formFromAgent, isNameValid, normalizeTypedName, saveAgent, type AgentForm } from "./agentData";
import { startChatFromToolbox } from "../skills/SkillsPanel";
import { acceptsMaxTurnsInput } from "../skills/skillModel";

export function AgentEditor({ agent, onClose }: { agent: AgentDefinition | null; onClose: () => void }) {
  const { t, format } = useI18n();
  const provider = useSettingsStore(getActiveProvider);
  const models = useMemo(() => provider?.models ?? [], [provider]);
  const [form, setForm] = useState<AgentForm>(() => formFromAgent(agent, models.map((m) => m.id)));
  const [saving, setSaving] = useState(false);
  const [preview, setPreview] = useState(false);

  const set = <K extends keyof AgentForm>(key: K, value: AgentForm[K]) => setForm((f) => ({ ...f, [key]: value }));
  const nameValid = isNameValid(form.name, agent?.name ?? null);
  const showNameError = form.name.trim() !== "" && !nameValid;

  async function save(test: boolean) {
    if (!nameValid || saving) return;
    setSaving(true);
    try {
      await saveAgent(form, agent);
    } catch (error) {
      console.error("[AgentEditor] Save failed:", error);
      setSaving(false);
      return;
    }
    await useDiscoveryStore.getState().refresh();
    setSaving(false);
    onClose();
    if (test) startChatFromToolbox(format(t.toolbox.agentTestPrompt, { name: form.name.trim() }));
  }

  const modelOptions = [{ value: MODEL_INHERIT, label: t.toolbox.agentModelInherit }, ...models.map((m) => ({ value: m.id, label: m.label }))];
  const memoryOptions: { value: AgentMemory; label: string }[] = [
    { value: "session", label: t.toolbox.agentMemorySession },
    { value: "project", label: t.toolbox.agentMemoryProject },
    { value: "user", label: t.toolbox.agentMemoryUser },
  ];

  return (
    <div data-testid="agent-editor" className="flex h-full min-h-0 flex-col">
      <header className="flex h-12 shrink-0 items-center gap-2 border-b border-tarvolen-border px-4">
        <button
          type="button"
          aria-label={t.toolbox.agentBack}
          data-testid="agent-editor-back"
          onClick={onClose}
          className="flex size-7 items-center justify-center rounded-md text-tarvolen-text-tertiary hover:bg-tarvolen-bg-hover hover:text-tarvolen-text-primary"
        >
          <ArrowLeft className="size-4" />
        </button>
        <h2 className="flex-1 text-[15px] font-semibold text-tarvolen-text-primary">{t.toolbox.agentEditorTitle}</h2>
        <Button size="sm" variant="outline" data-testid="agent-save-test" disabled={!nameValid || saving} onClick={() => void save(true)}>
          {t.toolbox.agentSaveAndTest}
        </Button>
        <Button size="sm" data-testid="agent-save" disabled={!nameValid || saving} onClick={() => void save(false)}>
          {t.toolbox.agentSave}
        </Button>
      </header>

      <div className="min-h-0 flex-1 overflow-y-auto">
        <div className="mx-auto max-w-3xl space-y-8 px-8 py-6">
          <section className="space-y-4">
            <h3 className="text-[14px] font-semibold text-tarvolen-text-primary">{t.toolbox.agentEditorMetadata}</h3>
            <div className="grid grid-cols-[1fr_8rem] gap-4">
              <Labeled label={t.toolbox.agentEditorName}>
                <Input
                  data-testid="agent-name"
                  aria-invalid={showNameError}
                  value={form.name}
                  placeholder="my-agent"
                  onChange={(e) => set("name", normalizeTypedName(e.target.value))}
                  className={cn(showNameError && "border-tarvolen-danger")}
                />
                {showNameError && <p className="mt-1 text-[12px] text-tarvolen-danger">{t.toolbox.nameFormatHint}</p>}
              </Labeled>
              <Labeled label={t.toolbox.agentAvatar}>
                <Input data-testid="agent-avatar" value={form.avatar} placeholder={DEFAULT_AVATAR} onChange={(e) => set("avatar", e.target.value)} />
              </Labeled>
            </div>
            <Labeled label={t.toolbox.agentEditorDescription}>
              <Textarea data-testid="agent-description" rows={2} value={form.description} onChange={(e) => set("description", e.target.value)} />
            </Labeled>
            <div className="grid grid-cols-2 gap-4">
              <Labeled plain label={t.toolbox.agentModel}>
                <SelectMenu aria-label={t.toolbox.agentModel} value={form.model} options={modelOptions} onChange={(v) => set("model", v)} />
              </Labeled>
              <Labeled label={t.toolbox.agentMaxTurns}>
                <Input
                  data-testid="agent-max-turns"
                  inputMode="numeric"
                  value={form.maxTurns}
                  placeholder={t.toolbox.maxTurnsInheritGlobalHint}
                  onChange={(e) => {
                    if (acceptsMaxTurnsInput(e.target.value)) set("maxTurns", e.target.value);
                  }}
                />
              </Labeled>
            </div>
            <Labeled label={t.toolbox.agentTools}>
              <Input data-testid="agent-tools" value={form.tools} placeholder="web_search, read_file, write_file" onChange={(e) => set("tools", e.target.value)} />
            </Labeled>
            <Labeled label={t.toolbox.agentDisallowedTools}>
              <Input
                data-testid="agent-disallowed-tools"
                value={form.disallowedTools}
                placeholder="execute_command"
                onChange={(e) => set("disallowedTools", e.target.value)}
              />
            </Labeled>
            <Labeled label={t.toolbox.agentSkills}>
              <Input data-testid="agent-skills" value={form.skills} placeholder="deep-research, code-review" onChange={(e) => set("skills", e.target.value)} />
            </Labeled>
            <div className="flex flex-wrap items-end gap-8">
              <Labeled plain label={t.toolbox.agentMemory}>
                <InlineChoice label={t.toolbox.agentMemory} value={form.memory} options={memoryOptions} onChange={(v) => set("memory", v)} />
              </Labeled>
              <Labeled plain label={t.toolbox.agentBackground}>
                <Switch checked={form.background} onChange={(v) => set("background", v)} aria-label={t.toolbox.agentBackground} data-testid="agent-background" />
              </Labeled>
            </div>
            <Labeled label={t.toolbox.agentIntro}>
              <Textarea data-testid="agent-intro" rows={2} value={form.intro} placeholder={t.toolbox.agentIntroPlaceholder} onChange={(e) => set("intro", e.target.value)} />
            </Labeled>
            <Labeled label={t.toolbox.agentExpertise}>
              <Textarea
                data-testid="agent-expertise"
                rows={3}
                value={form.expertise}
                placeholder={t.toolbox.agentExpertisePlaceholder}
                onChange={(e) => set("expertise", e.target.value)}
              />
            </Labeled>
            <Labeled label={t.toolbox.agentSamplePrompts}>
              <Textarea
                data-testid="agent-sample-prompts"
                rows={3}
                value={form.samplePrompts}
                placeholder={t.toolbox.agentSamplePromptsPlaceholder}
                onChange={(e) => set("samplePrompts", e.target.value)}
              />
            </Labeled>
            <div className="grid grid-cols-2 gap-4">
              <Labeled label={t.toolbox.agentCategoryField}>
                <Input data-testid="agent-category" value={form.category} placeholder="tech-engineering" onChange={(e) => set("category", e.target.value)} />
              </Labeled>
              <Labeled label={t.toolbox.agentTagsField}>
                <Input data-testid="agent-tags" value={form.tags} placeholder={t.toolbox.agentTagsPlaceholder} onChange={(e) => set("tags", e.target.value)} />
              </Labeled>
            </div>
          </section>

          <section className="space-y-3">
            <div className="flex items-center justify-between">
              <h3 className="text-[14px] font-semibold text-tarvolen-text-primary">{t.toolbox.agentEditorContent}</h3>
              <Button size="xs" variant={preview ? "secondary" : "ghost"} aria-pressed={preview} onClick={() => setPreview((v) => !v)}>
                {t.toolbox.agentEditorPreview}
              </Button>
            </div>
            {preview ? (
              <div className="min-h-40 rounded-lg border border-tarvolen-border p-4">
                <MarkdownContent content={form.systemPrompt || "*No content yet*"} />
              </div>
            ) : (
              <Textarea
                data-testid="agent-system-prompt"
                rows={14}
                value={form.systemPrompt}
                placeholder={t.toolbox.agentSystemPromptPlaceholder}
                onChange={(e) => set("systemPrompt", e.target.value)}
                className="font-mono text-[12px]"
              />
            )}
          </section>
        </div>
      </div>
    </div>
  );
}

// Controls made of several buttons get a plain caption: a <label> would pass
// clicks on its text to the first of them.
function Labeled({ label, children, plain = false }: { label: string; children: ReactNode; plain?: boolean }) {
  const Tag = plain ? "div" : "label";
  return (
    <Tag className="block">
      <span className="mb-1.5 block text-[12px] font-medium text-tarvolen-text-muted">{label}</span>
      {children}
    </Tag>
  );
}
