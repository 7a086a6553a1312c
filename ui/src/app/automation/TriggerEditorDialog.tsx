// The dialog that creates or edits a trigger: its source, prompt, rule,
// de-duplication, quiet hours, where the result goes, and where it runs.
// It saves only on "Save".

import { useEffect, useRef, useState, type ReactNode } from "react";
import { triggerOutputSender, useTriggerStore, type ExtractMode, type FileEventKind, type FilterType, type ListenScope, type TriggerSourceType } from "../../automation";
import { platformDisplayName, platformOptionsWithCustom, useIMChannelStore } from "../../channels";
import { useProjectStore } from "../../conversations/memory/projectStore";
import { useI18n } from "../../settings";
import { Button } from "../../components/Button";
import { Input, Textarea } from "../../components/Input";
import { SelectMenu } from "../../components/SelectMenu";
import { useTriggerServerPort } from "../settings-view/channels/IMChannelSettings";
import { ChoiceButtons, EditorDialog, Field, PlacementFields } from "./parts";
import { canSaveTrigger, emptyTriggerForm, formFromTrigger, nameTaken, parseHeaders, triggerFromForm, type TriggerForm } from "./triggerForm";

const TEST_RESULT_MS = 3_000;

function Check({ checked, onChange, label, testId, children }: { checked: boolean; onChange: (on: boolean) => void; label: string; testId: string; children?: ReactNode }) {
  return (
    <div className="space-y-2">
      <label className="flex items-center gap-2 text-[13px] text-tarvolen-text-primary">
        <input type="checkbox" data-testid={testId} checked={checked} onChange={(e) => onChange(e.target.checked)} className="size-3.5 accent-tarvolen-clay" />
        {label}
      </label>
      {checked && children && <div className="pl-5">{children}</div>}
    </div>
  );
}

function Radios<T extends string>({ name, value, options, onChange }: { name: string; value: T; options: { value: T; label: string }[]; onChange: (v: T) => void }) {
  return (
    <div className="flex flex-wrap gap-x-4 gap-y-1.5">
      {options.map((option) => (
        <label key={option.value} className="flex items-center gap-1.5 text-[13px] text-tarvolen-text-secondary">
          <input type="radio" name={name} data-value={option.value} checked={value === option.value} onChange={() => onChange(option.value)} className="accent-tarvolen-clay" />
          {option.label}
        </label>
      ))}
    </div>
  );
}

export function TriggerEditorDialog() {
  const { t } = useI18n();
  const tr = t.trigger;
  const open = useTriggerStore((s) => s.showEditor);
  const editingId = useTriggerStore((s) => s.editingTriggerId);
  const template = useTriggerStore((s) => s.editorTemplateDefaults);
  const triggers = useTriggerStore((s) => s.triggers);
  const channels = Object.values(useIMChannelStore((s) => s.channels));
  const port = useTriggerServerPort();
  const [form, setForm] = useState<TriggerForm>(emptyTriggerForm);
  const [testing, setTesting] = useState(false);
  const [testResult, setTestResult] = useState<{ ok: boolean; error?: string } | null>(null);
  const resultTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => {
    if (!open) return;
    const trigger = editingId ? useTriggerStore.getState().triggers[editingId] : undefined;
    setForm(trigger ? formFromTrigger(trigger) : emptyTriggerForm(template));
    setTesting(false);
    setTestResult(null);
  }, [open, editingId, template]);
  useEffect(() => () => void (resultTimer.current && clearTimeout(resultTimer.current)), []);

  const set = <K extends keyof TriggerForm>(key: K, value: TriggerForm[K]) => setForm((f) => ({ ...f, [key]: value }));
  const close = () => useTriggerStore.getState().closeEditor();
  const save = () => {
    const store = useTriggerStore.getState();
    const trigger = triggerFromForm(form, (id) => useProjectStore.getState().projects[id]?.workspacePath);
    if (editingId && store.triggers[editingId]) {
      store.updateTrigger(editingId, {
        ...trigger,
        description: trigger.description,
        quietHours: trigger.quietHours,
        output: trigger.output,
        projectId: trigger.projectId,
      });
    } else {
      const id = store.createTrigger(trigger);
      store.setSelectedTriggerId(id);
    }
    close();
  };
  const testPush = async () => {
    setTesting(true);
    const headers = parseHeaders(form.customHeaders);
    const result = await triggerOutputSender.testSend(form.outputPlatform, form.webhookUrl.trim(), Object.keys(headers).length > 0 ? headers : undefined);
    setTesting(false);
    setTestResult(result.success ? { ok: true } : { ok: false, error: result.error ?? "" });
    if (resultTimer.current) clearTimeout(resultTimer.current);
    resultTimer.current = setTimeout(() => setTestResult(null), TEST_RESULT_MS);
  };

  const sourceTypes: { value: TriggerSourceType; label: string }[] = [
    { value: "http", label: tr.sourceHttp },
    { value: "file", label: tr.sourceFile },
    { value: "cron", label: tr.sourceCron },
    { value: "im", label: tr.imSource },
  ];
  const fileEvents: { value: FileEventKind; label: string }[] = [
    { value: "create", label: tr.fileEventCreate },
    { value: "modify", label: tr.fileEventModify },
    { value: "delete", label: tr.fileEventDelete },
  ];
  const channelOptions = channels.map((c) => ({ value: c.id, label: `${c.name} (${platformDisplayName(c.platform)})` }));
  const chosenChannel = channels.find((c) => c.id === form.imChannelId);
  const duplicate = nameTaken(form.name, triggers, editingId);

  return (
    <EditorDialog open={open} onClose={close} title={editingId ? tr.editTrigger : tr.newTrigger} testId="trigger-editor" width="max-w-[600px]" canSave={canSaveTrigger(form, triggers, editingId)} onSave={save}>
      <Field label={tr.triggerName}>
        <Input data-testid="trigger-name" value={form.name} placeholder={tr.triggerNamePlaceholder} onChange={(e) => set("name", e.target.value)} />
        {duplicate && (
          <div data-testid="trigger-name-taken" className="text-[11.5px] text-tarvolen-danger">
            {tr.duplicateName}
          </div>
        )}
      </Field>
      <Field label={tr.description}>
        <Textarea rows={2} className="min-h-0" value={form.description} placeholder={tr.descriptionPlaceholder} onChange={(e) => set("description", e.target.value)} />
      </Field>
      <Field label={tr.sourceType}>
        <ChoiceButtons testId="trigger-source" options={sourceTypes} isChosen={(v) => v === form.sourceType} onPick={(v) => set("sourceType", v)} />
      </Field>

      {form.sourceType === "file" && (
        <>
          <Field label={tr.filePath}>
            <Input data-testid="trigger-file-path" value={form.filePath} placeholder={tr.filePathPlaceholder} onChange={(e) => set("filePath", e.target.value)} />
          </Field>
          <Field label={tr.fileEvents}>
            <ChoiceButtons
              small
              testId="trigger-file-events"
              options={fileEvents}
              isChosen={(v) => form.fileEvents.includes(v)}
              onPick={(v) => set("fileEvents", form.fileEvents.includes(v) ? form.fileEvents.filter((e) => e !== v) : [...form.fileEvents, v])}
            />
          </Field>
          <Field label={tr.filePattern}>
            <Input data-testid="trigger-file-pattern" value={form.filePattern} placeholder={tr.filePatternPlaceholder} onChange={(e) => set("filePattern", e.target.value)} />
          </Field>
        </>
      )}

      {form.sourceType === "cron" && (
        <Field label={tr.cronInterval}>
          <div className="flex items-center gap-2">
            <Input
              type="number"
              min={10}
              data-testid="trigger-cron-interval"
              className="w-32"
              value={form.cronInterval}
              placeholder={tr.cronIntervalPlaceholder}
              onChange={(e) => set("cronInterval", e.target.value)}
            />
            <span className="text-[13px] text-tarvolen-text-muted">{tr.seconds}</span>
          </div>
        </Field>
      )}

      {form.sourceType === "im" && (
        <>
          <Field label={tr.imSelectChannel}>
            {channelOptions.length === 0 ? (
              <div className="text-[12.5px] text-tarvolen-text-muted">{tr.imNoChannels}</div>
            ) : (
              <SelectMenu aria-label={tr.imSelectChannel} value={form.imChannelId} onChange={(id) => set("imChannelId", id)} options={channelOptions} placeholder={tr.imSelectChannel} />
            )}
          </Field>
          <Field label={tr.imListenScope}>
            <Radios<ListenScope>
              name="trigger-listen-scope"
              value={form.listenScope}
              onChange={(v) => set("listenScope", v)}
              options={[
                { value: "mention_only", label: tr.imScopeMentionOnly },
                { value: "direct_only", label: tr.imScopeDirectOnly },
                { value: "all", label: tr.imScopeAll },
              ]}
            />
          </Field>
          <Field label={tr.imChatId}>
            <Input value={form.imChatId} placeholder={tr.imChatIdPlaceholder} onChange={(e) => set("imChatId", e.target.value)} />
          </Field>
          <Field label={tr.senderMatch}>
            <Input value={form.senderMatch} placeholder={tr.senderMatchPlaceholder} onChange={(e) => set("senderMatch", e.target.value)} />
          </Field>
          {chosenChannel && (
            <Field label={tr.imWebhookUrl} hint={tr.imWebhookUrlHint}>
              <Input readOnly data-testid="trigger-im-callback" value={`http://127.0.0.1:${port}/im/${chosenChannel.platform}/webhook`} onClick={(e) => e.currentTarget.select()} />
            </Field>
          )}
        </>
      )}

      <Field label={tr.triggerPrompt} hint={tr.promptHint}>
        <Textarea data-testid="trigger-prompt" rows={4} value={form.prompt} placeholder={tr.triggerPromptPlaceholder} onChange={(e) => set("prompt", e.target.value)} />
      </Field>

      <Field label={tr.filterType}>
        <ChoiceButtons<FilterType>
          testId="trigger-filter"
          options={[
            { value: "always", label: tr.filterAlways },
            { value: "keyword", label: tr.filterKeyword },
            { value: "regex", label: tr.filterRegex },
          ]}
          isChosen={(v) => v === form.filterType}
          onPick={(v) => set("filterType", v)}
        />
      </Field>
      {form.filterType === "keyword" && (
        <Field label={tr.keywords}>
          <Input data-testid="trigger-keywords" value={form.keywords} placeholder={tr.keywordsPlaceholder} onChange={(e) => set("keywords", e.target.value)} />
        </Field>
      )}
      {form.filterType === "regex" && (
        <Field label={tr.regexPattern}>
          <Input data-testid="trigger-pattern" value={form.pattern} placeholder={tr.regexPlaceholder} onChange={(e) => set("pattern", e.target.value)} />
        </Field>
      )}
      {form.filterType !== "always" && (
        <Field label={tr.filterField}>
          <Input data-testid="trigger-field" value={form.field} placeholder={tr.filterFieldPlaceholder} onChange={(e) => set("field", e.target.value)} />
        </Field>
      )}

      <Check checked={form.debounceEnabled} onChange={(on) => set("debounceEnabled", on)} label={tr.debounceEnabled} testId="trigger-debounce">
        <div className="flex items-center gap-2">
          <Input type="number" min={0} className="w-28" data-testid="trigger-debounce-seconds" value={form.debounceSeconds} onChange={(e) => set("debounceSeconds", e.target.value)} />
          <span className="text-[13px] text-tarvolen-text-muted">{tr.seconds}</span>
        </div>
      </Check>

      <Check checked={form.quietEnabled} onChange={(on) => set("quietEnabled", on)} label={tr.quietHoursEnabled} testId="trigger-quiet">
        <div className="flex items-center gap-2">
          <Input type="time" aria-label={tr.quietHoursStart} className="w-32" value={form.quietStart} onChange={(e) => set("quietStart", e.target.value)} />
          <span className="text-tarvolen-text-muted">~</span>
          <Input type="time" aria-label={tr.quietHoursEnd} className="w-32" value={form.quietEnd} onChange={(e) => set("quietEnd", e.target.value)} />
        </div>
        <div className="mt-1 text-[11.5px] text-tarvolen-text-muted">{tr.quietHoursHint}</div>
      </Check>

      <Check checked={form.outputEnabled} onChange={(on) => set("outputEnabled", on)} label={tr.enableOutput} testId="trigger-output">
        <div className="space-y-3">
          <ChoiceButtons
            small
            testId="trigger-output-target"
            options={[
              { value: "webhook", label: tr.outputTargetWebhook },
              { value: "im_channel", label: tr.outputTargetIMChannel },
            ]}
            isChosen={(v) => v === form.outputTarget}
            onPick={(v) => set("outputTarget", v as TriggerForm["outputTarget"])}
          />
          {form.outputTarget === "im_channel" ? (
            <>
              <Field label={tr.outputSelectChannel}>
                <SelectMenu aria-label={tr.outputSelectChannel} value={form.outputChannelId} onChange={(id) => set("outputChannelId", id)} options={channelOptions} placeholder={tr.outputSelectChannel} />
              </Field>
              <div className="grid grid-cols-2 gap-3">
                <Field label={tr.outputToGroup}>
                  <Input value={form.outputChatIds} placeholder={tr.outputChatIdPlaceholder} onChange={(e) => set("outputChatIds", e.target.value)} />
                </Field>
                <Field label={tr.outputToDM}>
                  <Input value={form.outputUserIds} placeholder={tr.outputUserIdPlaceholder} onChange={(e) => set("outputUserIds", e.target.value)} />
                </Field>
              </div>
            </>
          ) : (
            <>
              <Field label={tr.outputPlatform}>
                <ChoiceButtons
                  small
                  testId="trigger-output-platform"
                  options={platformOptionsWithCustom()}
                  isChosen={(v) => v === form.outputPlatform}
                  onPick={(v) => set("outputPlatform", v)}
                />
              </Field>
              <Field label={tr.webhookUrl}>
                <div className="flex gap-2">
                  <Input data-testid="trigger-webhook-url" value={form.webhookUrl} placeholder="https://..." onChange={(e) => set("webhookUrl", e.target.value)} />
                  <Button variant="outline" size="sm" className="h-9" data-testid="trigger-test-push" disabled={!form.webhookUrl.trim() || testing} onClick={() => void testPush()}>
                    {tr.testPush}
                  </Button>
                </div>
                {testResult && (
                  <div data-testid="trigger-test-push-result" className={testResult.ok ? "text-[12px] text-tarvolen-success" : "text-[12px] text-tarvolen-danger"}>
                    {testResult.ok ? tr.testPushSuccess : `${tr.testPushFailed}: ${testResult.error}`}
                  </div>
                )}
              </Field>
              {form.outputPlatform === "custom" && (
                <Field label={tr.customHeaders}>
                  <Textarea
                    rows={2}
                    className="min-h-0 font-mono text-[12px]"
                    data-testid="trigger-custom-headers"
                    value={form.customHeaders}
                    placeholder={tr.customHeadersPlaceholder}
                    onChange={(e) => set("customHeaders", e.target.value)}
                  />
                </Field>
              )}
            </>
          )}
          <Field label={tr.extractMode}>
            <Radios<ExtractMode>
              name="trigger-extract-mode"
              value={form.extractMode}
              onChange={(v) => set("extractMode", v)}
              options={[
                { value: "last_message", label: tr.extractLastMessage },
                { value: "full", label: tr.extractFull },
                { value: "custom_template", label: tr.extractTemplate },
              ]}
            />
          </Field>
          {form.extractMode === "custom_template" && (
            <Field label={tr.extractTemplate} hint={tr.templateVariables}>
              <Textarea rows={3} data-testid="trigger-template" value={form.customTemplate} placeholder={tr.templatePlaceholder} onChange={(e) => set("customTemplate", e.target.value)} />
            </Field>
          )}
        </div>
      </Check>

      <PlacementFields
        value={form}
        onChange={(placement) => setForm((f) => ({ ...f, ...placement }))}
        labels={{
          bindSkill: tr.bindSkill,
          bindSkillNone: tr.bindSkillNone,
          project: tr.project,
          projectNone: tr.projectNone,
          workspacePath: tr.workspacePath,
          workspacePathPlaceholder: tr.workspacePathPlaceholder,
        }}
      />
    </EditorDialog>
  );
}
