// Pieces both automation pages use: labelled fields, rows of choice buttons,
// the detail rows, the back bar, and the skill / project / workspace fields
// of both editors.

import { useState, type ReactNode } from "react";
import { ArrowLeft, Plus, Sparkles, Trash2, type LucideIcon } from "lucide-react";
import { useDiscoveryStore } from "../../skills/discoveryStore";
import { useProjectStore } from "../../conversations/memory/projectStore";
import { useI18n } from "../../settings";
import { Button } from "../../components/Button";
import { ConfirmDialog } from "../../components/ConfirmDialog";
import { DialogShell } from "../../components/Dialog";
import { cn } from "../../components/cn";
import { Input } from "../../components/Input";
import { SelectMenu } from "../../components/SelectMenu";

export function Field({ label, hint, children, testId }: { label: string; hint?: string; children: ReactNode; testId?: string }) {
  return (
    <div data-testid={testId} className="space-y-1.5">
      <div className="text-[12.5px] font-medium text-tarvolen-text-secondary">{label}</div>
      {children}
      {hint && <div className="text-[11.5px] leading-relaxed text-tarvolen-text-muted">{hint}</div>}
    </div>
  );
}

export interface ChoiceOption<T extends string | number> {
  value: T;
  label: string;
}

/** A row of buttons of which one (or, with `multiple`, any) is chosen. */
export function ChoiceButtons<T extends string | number>({
  options,
  isChosen,
  onPick,
  testId,
  small = false,
}: {
  options: readonly ChoiceOption<T>[];
  isChosen: (value: T) => boolean;
  onPick: (value: T) => void;
  testId?: string;
  small?: boolean;
}) {
  return (
    <div data-testid={testId} className="flex flex-wrap gap-1.5">
      {options.map((option) => {
        const chosen = isChosen(option.value);
        return (
          <button
            key={String(option.value)}
            type="button"
            aria-pressed={chosen}
            data-value={option.value}
            onClick={() => onPick(option.value)}
            className={cn(
              "rounded-lg border text-[12.5px] outline-none transition-colors focus-visible:ring-2 focus-visible:ring-tarvolen-clay-ring",
              small ? "h-7 px-2.5" : "h-8 px-3",
              chosen
                ? "border-tarvolen-clay bg-tarvolen-clay-bg font-medium text-tarvolen-text-primary"
                : "border-tarvolen-border bg-white text-tarvolen-text-secondary hover:border-tarvolen-border-hover",
            )}
          >
            {option.label}
          </button>
        );
      })}
    </div>
  );
}

export function DetailRow({ label, children, testId }: { label: string; children: ReactNode; testId?: string }) {
  return (
    <div data-testid={testId} className="flex items-start gap-4 border-b border-tarvolen-border py-2.5 text-[13px] last:border-b-0">
      <div className="w-32 shrink-0 text-tarvolen-text-muted">{label}</div>
      <div className="min-w-0 flex-1 break-words text-tarvolen-text-primary">{children}</div>
    </div>
  );
}

export function BackBar({ title, onBack, backLabel, actions }: { title: string; onBack: () => void; backLabel: string; actions?: ReactNode }) {
  return (
    <div className="mb-5 flex items-center gap-2">
      <Button variant="ghost" size="icon-sm" aria-label={backLabel} data-testid="automation-back" onClick={onBack}>
        <ArrowLeft className="size-4" />
      </Button>
      <h2 data-testid="automation-detail-title" className="min-w-0 flex-1 truncate text-[18px] font-semibold text-tarvolen-text-primary">
        {title}
      </h2>
      {actions}
    </div>
  );
}

export function TextBlock({ label, text, testId }: { label: string; text: string; testId?: string }) {
  return (
    <div className="mt-5">
      <div className="mb-1.5 text-[12.5px] font-medium text-tarvolen-text-secondary">{label}</div>
      <div data-testid={testId} className="whitespace-pre-wrap rounded-xl border border-tarvolen-border bg-tarvolen-bg-subtle px-3 py-2.5 text-[13px] leading-relaxed text-tarvolen-text-primary">
        {text}
      </div>
    </div>
  );
}

interface PlacementLabels {
  bindSkill: string;
  bindSkillNone: string;
  project: string;
  projectNone: string;
  workspacePath: string;
  workspacePathPlaceholder: string;
}

export interface Placement {
  skillName: string;
  projectId: string;
  workspacePath: string;
}

/**
 * The skill the run invokes, its project and its working folder. A project
 * brings its folder along; choosing no project again leaves that folder in
 * the field, editable.
 */
export function PlacementFields({ value, onChange, labels }: { value: Placement; onChange: (next: Placement) => void; labels: PlacementLabels }) {
  const skills = useDiscoveryStore((s) => s.skills).filter((skill) => skill.userInvocable);
  const projects = Object.values(useProjectStore((s) => s.projects))
    .filter((project) => !project.archived)
    .sort((a, b) => b.lastActiveAt - a.lastActiveAt);
  const chosenProject = projects.find((project) => project.id === value.projectId);
  return (
    <>
      {skills.length > 0 && (
        <Field label={labels.bindSkill}>
          <SelectMenu
            aria-label={labels.bindSkill}
            value={value.skillName}
            onChange={(skillName) => onChange({ ...value, skillName })}
            options={[{ value: "", label: labels.bindSkillNone }, ...skills.map((skill) => ({ value: skill.name, label: skill.name }))]}
          />
        </Field>
      )}
      {projects.length > 0 && (
        <Field label={labels.project}>
          <SelectMenu
            aria-label={labels.project}
            value={value.projectId}
            onChange={(projectId) => {
              const project = projects.find((p) => p.id === projectId);
              onChange({ ...value, projectId, workspacePath: project ? project.workspacePath : value.workspacePath });
            }}
            options={[{ value: "", label: labels.projectNone }, ...projects.map((project) => ({ value: project.id, label: project.name }))]}
          />
        </Field>
      )}
      <Field label={labels.workspacePath}>
        <Input
          data-testid="automation-workspace-path"
          value={chosenProject ? chosenProject.workspacePath : value.workspacePath}
          disabled={chosenProject !== undefined}
          placeholder={labels.workspacePathPlaceholder}
          onChange={(event) => onChange({ ...value, workspacePath: event.target.value })}
        />
      </Field>
    </>
  );
}

/** "Delete", which asks in a danger confirmation first. */
export function DeleteWithConfirm({ label, message, onDelete, testId }: { label: string; message: string; onDelete: () => void; testId: string }) {
  const { t } = useI18n();
  const [asking, setAsking] = useState(false);
  return (
    <>
      <Button variant="outline" size="sm" data-testid={testId} className="text-tarvolen-danger" onClick={() => setAsking(true)}>
        <Trash2 className="size-3.5" />
        {label}
      </Button>
      <ConfirmDialog
        open={asking}
        variant="danger"
        title={t.common.delete}
        message={message}
        confirmText={t.common.delete}
        cancelText={t.common.cancel}
        onCancel={() => setAsking(false)}
        onConfirm={() => {
          setAsking(false);
          onDelete();
        }}
      />
    </>
  );
}

/** An editor dialog: its fields scroll between the title and "Cancel" / "Save"; it saves only on "Save". */
export function EditorDialog({
  open,
  onClose,
  title,
  testId,
  canSave,
  onSave,
  width,
  children,
}: {
  open: boolean;
  onClose: () => void;
  title: string;
  testId: string;
  canSave: boolean;
  onSave: () => void;
  width: string;
  children: ReactNode;
}) {
  const { t } = useI18n();
  return (
    <DialogShell
      open={open}
      onClose={onClose}
      title={title}
      testId={testId}
      className={width}
      footer={
        <>
          <Button variant="outline" onClick={onClose}>
            {t.common.cancel}
          </Button>
          <Button data-testid={`${testId}-save`} disabled={!canSave} onClick={onSave}>
            {t.common.save}
          </Button>
        </>
      }
    >
      <div className="-mx-1 mt-4 min-h-0 flex-1 space-y-4 overflow-y-auto px-1">{children}</div>
    </DialogShell>
  );
}

interface CreateActions {
  /** "Ask Tarvolen AI to create". */
  askLabel: string;
  onAsk: () => void;
  onCreate: () => void;
  /** Test ids: `${prefix}-ask`, `${prefix}-new` and `${prefix}-create`. */
  testPrefix: string;
}

/** The list page's two buttons beside its title. */
export function HeaderActions({ askLabel, onAsk, onCreate, createLabel, testPrefix }: CreateActions & { createLabel: string }) {
  return (
    <div className="flex gap-2">
      <Button variant="outline" size="sm" data-testid={`${testPrefix}-ask`} onClick={onAsk}>
        <Sparkles className="size-3.5" />
        {askLabel}
      </Button>
      <Button size="sm" data-testid={`${testPrefix}-new`} onClick={onCreate}>
        <Plus className="size-3.5" />
        {createLabel}
      </Button>
    </div>
  );
}

/** An empty list: what it would hold, and the ways to make the first entry. */
export function EmptyList({
  icon: Icon,
  title,
  hint,
  createLabel,
  askLabel,
  onAsk,
  onCreate,
  testPrefix,
  testId,
  children,
}: CreateActions & { icon: LucideIcon; title: string; hint: string; createLabel: string; testId: string; children?: ReactNode }) {
  return (
    <div data-testid={testId} className="flex flex-col items-center gap-3 rounded-2xl border border-dashed border-tarvolen-border px-6 py-10 text-center">
      <Icon className="size-8 text-tarvolen-text-placeholder" strokeWidth={1.5} />
      <div className="text-[15px] font-medium text-tarvolen-text-primary">{title}</div>
      <div className="max-w-sm text-[13px] text-tarvolen-text-muted">{hint}</div>
      <div className="mt-2 flex gap-2">
        <Button size="sm" data-testid={`${testPrefix}-create`} onClick={onCreate}>
          <Plus className="size-3.5" />
          {createLabel}
        </Button>
        <Button variant="outline" size="sm" data-testid={`${testPrefix}-ask`} onClick={onAsk}>
          <Sparkles className="size-3.5" />
          {askLabel}
        </Button>
      </div>
      {children}
    </div>
  );
}
