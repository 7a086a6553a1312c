// Creates or edits a skill's SKILL.md; a full-height page that replaces the
// skills panel while open.

import { ArrowLeft, ChevronDown, ChevronRight, FileText, Folder } from "lucide-react";
import { useEffect, useMemo, useState, type ReactNode } from "react";
import { MarkdownContent } from "../../../preview/markdown";
import { setViewLeaveGuard, useI18n } from "../../../settings";
import { skillLoader, type SkillDefinition } from "../../../skills";
import { Button } from "../../../components/Button";
import { ConfirmDialog } from "../../../components/ConfirmDialog";
import { cn } from "../../../components/cn";
import { Input, Textarea } from "../../../components/Input";
import { SelectMenu } from "../../../components/SelectMenu";
import { Switch } from "../../../components/Switch";
import {
  acceptsMaxTurnsInput,
  emptySkillForm,
  isSkillNameValid,
  normalizeSkillNameInput,
  saveSkillForm,
  skillToForm,
  type SkillForm,
} from "./skillModel";

export interface SkillEditorProps {
  /** The skill to edit; null creates a new one. */
  skill: SkillDefinition | null;
  onClose: () => void;
  /** After a successful save, with the saved name; the panel refreshes and closes the editor. */
  onSaved: (name: string) => void | Promise<void>;
  /** Opens a chat that invokes the saved skill. */
  onTest?: (name: string) => void;
}

export function SkillEditor({ skill, onClose, onSaved, onTest }: SkillEditorProps) {
  const { t } = useI18n();
  const tb = t.toolbox;
  const [form, setForm] = useState<SkillForm>(() => (skill ? skillToForm(skill) : emptySkillForm()));
  // What the form held when it opened: leaving with anything else asks first.
  const [initial] = useState(form);
  const [confirmingLeave, setConfirmingLeave] = useState(false);
  // A change of view or toolbox tab the user asked for while the form held changes: it goes
  // ahead once they agree to discard them.
  const [pendingLeave, setPendingLeave] = useState<(() => void) | null>(null);
  const dirty = JSON.stringify(form) !== JSON.stringify(initial);
  const leave = () => (dirty ? setConfirmingLeave(true) : onClose());
  useEffect(() => {
    if (!dirty) return;
    return setViewLeaveGuard((proceed) => {
      setPendingLeave(() => proceed);
      setConfirmingLeave(true);
      return false;
    });
  }, [dirty]);
  const [preview, setPreview] = useState(false);
  const [advancedOpen, setAdvancedOpen] = useState(false);
  const [saving, setSaving] = useState(false);
  const [files, setFiles] = useState<string[]>([]);

  useEffect(() => {
    if (!skill) return;
    let live = true;
    void skillLoader.listSupportingFiles(skill.name).then((list) => live && setFiles(list));
    return () => {
      live = false;
    };
  }, [skill]);

  const originalName = skill?.name ?? null;
  const nameValid = isSkillNameValid(form.name, originalName);
  const showNameError = form.name.trim() !== "" && !nameValid;
  const set = <K extends keyof SkillForm>(key: K, value: SkillForm[K]) => setForm((f) => ({ ...f, [key]: value }));

  const save = async (): Promise<boolean> => {
    if (!nameValid || saving) return false;
    setSaving(true);
    try {
      await saveSkillForm(form, skill);
      await onSaved(form.name.trim());
      return true;
    } catch (error) {
      console.error("[SkillEditor] Save failed:", error);
      return false;
    } finally {
      setSaving(false);
    }
  };

  const saveAndTest = async () => {
    const name = form.name.trim();
    if (await save()) onTest?.(name);
  };

  return (
    <div data-testid="skill-editor" className="flex h-full min-h-0 flex-col">
      <div className="flex h-14 shrink-0 items-center gap-2 border-b border-tarvolen-border px-4">
        <Button variant="ghost" size="icon-sm" aria-label={t.common.close} onClick={leave} data-testid="skill-editor-back">
          <ArrowLeft className="size-4" />
        </Button>
        <div className="flex-1 text-[15px] font-medium text-tarvolen-text-primary">{tb.skillEditorTitle}</div>
        <Button variant="outline" size="sm" disabled={!nameValid || saving} onClick={() => void saveAndTest()} data-testid="skill-editor-save-test">
          {tb.skillSaveAndTest}
        </Button>
        <Button size="sm" disabled={!nameValid || saving} onClick={() => void save()} data-testid="skill-editor-save">
          {tb.skillSave}
        </Button>
      </div>

      <div className="min-h-0 flex-1 overflow-y-auto">
        <div className="mx-auto flex max-w-3xl flex-col gap-5 px-6 py-6">
          <Field label={tb.skillEditorName}>
            <Input
              value={form.name}
              placeholder="my-skill"
              aria-invalid={showNameError}
              className={cn(showNameError && "border-tarvolen-danger focus-visible:border-tarvolen-danger")}
              onChange={(e) => set("name", normalizeSkillNameInput(e.target.value))}
              data-testid="skill-editor-name"
            />
            {showNameError && (
              <div className="mt-1 text-xs text-tarvolen-danger" data-testid="skill-editor-name-error">
                {tb.nameFormatHint}
              </div>
            )}
          </Field>

          <Field label={tb.skillEditorDescription}>
            <Textarea
              rows={2}
              className="min-h-0"
              value={form.description}
              placeholder={tb.skillEditorDescriptionPlaceholder}
              onChange={(e) => set("description", e.target.value)}
              data-testid="skill-editor-description"
            />
          </Field>

          <Field
            label={tb.skillEditorContent}
            aside={
              <Button variant={preview ? "secondary" : "ghost"} size="xs" onClick={() => setPreview((p) => !p)} data-testid="skill-editor-preview">
                {tb.skillEditorPreview}
              </Button>
            }
          >
            {preview ? (
              <div className="min-h-40 rounded-lg border border-tarvolen-border px-4 py-3">
                <MarkdownContent content={form.content.trim() === "" ? tb.skillEditorNoContent : form.content} />
              </div>
            ) : (
              <Textarea
                className="min-h-60 font-mono text-[13px]"
                value={form.content}
                placeholder={tb.skillEditorContentPlaceholder}
                onChange={(e) => set("content", e.target.value)}
                data-testid="skill-editor-content"
              />
            )}
          </Field>

          {skill && files.length > 0 && (
            <Field label={tb.skillFiles}>
              <FilesList files={files} />
            </Field>
          )}

          <div className="rounded-lg border border-tarvolen-border">
            <button
              type="button"
              className="flex w-full items-center gap-1.5 px-4 py-3 text-left text-[13px] font-medium text-tarvolen-text-secondary"
              onClick={() => setAdvancedOpen((o) => !o)}
              data-testid="skill-editor-advanced"
            >
              {advancedOpen ? <ChevronDown className="size-4" /> : <ChevronRight className="size-4" />}
              {tb.skillAdvancedSettings}
            </button>
            {advancedOpen && (
              <div className="flex flex-col gap-4 border-t border-tarvolen-border px-4 py-4">
                <Field label={tb.skillLicense}>
                  <Input value={form.license} onChange={(e) => set("license", e.target.value)} />
                </Field>
                <Field label={tb.skillTrigger}>
                  <Input value={form.trigger} placeholder={tb.skillTriggerPlaceholder} onChange={(e) => set("trigger", e.target.value)} />
                </Field>
                <Field label={tb.skillDoNotTrigger}>
                  <Input value={form.doNotTrigger} placeholder={tb.skillDoNotTriggerPlaceholder} onChange={(e) => set("doNotTrigger", e.target.value)} />
                </Field>
                <Field label={tb.skillTags}>
                  <Input value={form.tags} placeholder={tb.skillTagsPlaceholder} onChange={(e) => set("tags", e.target.value)} data-testid="skill-editor-tags" />
                </Field>
                <Field label={tb.skillContext}>
                  <SelectMenu
                    value={form.context}
                    onChange={(v) => set("context", v === "fork" ? "fork" : "inline")}
                    options={[
                      { value: "inline", label: tb.skillContextInline },
                      { value: "fork", label: tb.skillContextFork },
                    ]}
                    aria-label={tb.skillContext}
                  />
                </Field>
                <Field label={tb.skillMaxTurns}>
                  <Input
                    inputMode="numeric"
                    value={form.maxTurns}
                    placeholder={tb.maxTurnsInheritGlobalHint}
                    onChange={(e) => acceptsMaxTurnsInput(e.target.value) && set("maxTurns", e.target.value)}
                    data-testid="skill-editor-max-turns"
                  />
                </Field>
                <Field label={tb.skillAllowedTools}>
                  <Input
                    value={form.allowedTools}
                    placeholder="read_file, write_file, web_search"
                    onChange={(e) => set("allowedTools", e.target.value)}
                    data-testid="skill-editor-tools"
                  />
                </Field>
                <Field label={tb.skillArgumentHint}>
                  <Input value={form.argumentHint} placeholder="<topic>" onChange={(e) => set("argumentHint", e.target.value)} />
                </Field>
                <div className="flex items-center justify-between">
                  <span className="text-[13px] font-medium text-tarvolen-text-secondary">{tb.skillUserInvocable}</span>
                  <Switch
                    checked={form.userInvocable}
                    onChange={(next) => set("userInvocable", next)}
                    aria-label={tb.skillUserInvocable}
                    data-testid="skill-editor-user-invocable"
                  />
                </div>
              </div>
            )}
          </div>
        </div>
      </div>
      <ConfirmDialog
        open={confirmingLeave}
        title={tb.skillEditorDiscardTitle}
        message={tb.skillEditorDiscardMessage}
        confirmText={tb.skillEditorDiscard}
        cancelText={tb.skillEditorKeepEditing}
        variant="danger"
        onConfirm={() => {
          setConfirmingLeave(false);
          if (pendingLeave) pendingLeave();
          else onClose();
        }}
        onCancel={() => {
          setConfirmingLeave(false);
          setPendingLeave(null);
        }}
      />
    </div>
  );
}

function Field({ label, aside, children }: { label: string; aside?: ReactNode; children: ReactNode }) {
  return (
    <div className="flex flex-col gap-1.5">
      <div className="flex items-center justify-between">
        <span className="text-[13px] font-medium text-tarvolen-text-secondary">{label}</span>
        {aside}
      </div>
      {children}
    </div>
  );
}

/** SKILL.md, then each folder (first path segment) with its files, then the top-level files. */
function FilesList({ files }: { files: string[] }) {
  const { folders, topLevel } = useMemo(() => {
    const byFolder = new Map<string, string[]>();
    const top: string[] = [];
    for (const file of files) {
      const slash = file.indexOf("/");
      if (slash < 0) top.push(file);
      else {
        const folder = file.slice(0, slash);
        byFolder.set(folder, [...(byFolder.get(folder) ?? []), file.slice(slash + 1)]);
      }
    }
    return { folders: [...byFolder.entries()], topLevel: top };
  }, [files]);
  const row = "flex items-center gap-1.5 py-0.5 text-[13px] text-tarvolen-text-secondary";
  return (
    <div className="rounded-lg border border-tarvolen-border px-3 py-2" data-testid="skill-editor-files">
      <div className={row}>
        <FileText className="size-3.5" /> SKILL.md
      </div>
      {folders.map(([folder, inner]) => (
        <div key={folder}>
          <div className={row}>
            <Folder className="size-3.5" /> {folder}
          </div>
          {inner.map((f) => (
            <div key={f} className={cn(row, "pl-5")}>
              <FileText className="size-3.5" /> {f}
            </div>
          ))}
        </div>
      ))}
      {topLevel.map((f) => (
        <div key={f} className={row}>
          <FileText className="size-3.5" /> {f}
        </div>
      ))}
    </div>
  );
}
