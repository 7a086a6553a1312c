import { useEffect, useMemo, useState, type ReactNode } from "react";
import { Folder } from "lucide-react";
import { useChatStore } from "../../conversations/chatStore";
import { useProjectStore } from "../../conversations/memory/projectStore";
import { useI18n, useSettingsStore } from "../../settings";
import type { ProviderSettings } from "../../settings/types";
import { useDiscoveryStore } from "../../skills/discoveryStore";
import { useMcpStore } from "../../mcp";
import { Button } from "../../components/Button";
import { cn } from "../../components/cn";
import { ConfirmDialog } from "../../components/ConfirmDialog";
import { DialogShell } from "../../components/Dialog";
import { Input } from "../../components/Input";
import { MultiSelect } from "../../components/MultiSelect";
import { SelectMenu, type SelectOption } from "../../components/SelectMenu";
import { DEFAULT_PROJECT_ICON, PROJECT_ICONS, settingsUpdate, settingsValuesOf, type ProjectSettingsValues } from "./projectActions";

export interface ProjectSettingsDialogProps {
  open: boolean;
  onClose: () => void;
  projectId: string | null;
}

/** Every model of the enabled providers, as "label (provider)"; a model id offered twice keeps its first entry. */
export function modelOverrideOptions(providers: readonly ProviderSettings[], none: string): SelectOption[] {
  const options: SelectOption[] = [{ value: "", label: none }];
  const seen = new Set<string>([""]);
  for (const provider of providers) {
    if (!provider.enabled) continue;
    for (const model of provider.models) {
      if (seen.has(model.id)) continue;
      seen.add(model.id);
      options.push({ value: model.id, label: `${model.label || model.id} (${provider.name})` });
    }
  }
  return options;
}

const label = "mb-1.5 block text-[13px] font-medium text-tarvolen-text-secondary";

function Field({ title, htmlFor, children }: { title: string; htmlFor?: string; children: ReactNode }) {
  return (
    <div>
      <label className={label} htmlFor={htmlFor}>
        {title}
      </label>
      {children}
    </div>
  );
}

/** Edits a project's name, icon, description and the defaults its new conversations take. */
export function ProjectSettingsDialog({ open, onClose, projectId }: ProjectSettingsDialogProps) {
  const { t, format } = useI18n();
  const project = useProjectStore((state) => (projectId ? state.projects[projectId] : undefined));
  const index = useChatStore((state) => state.conversationIndex);
  const providers = useSettingsStore((state) => state.providers);
  const skills = useDiscoveryStore((state) => state.skills);
  const mcpServers = useMcpStore((state) => state.servers);
  const [values, setValues] = useState<ProjectSettingsValues | null>(null);
  const [pickingIcon, setPickingIcon] = useState(false);
  const [askingArchive, setAskingArchive] = useState(false);

  // Each opening loads the project as it is now.
  useEffect(() => {
    if (!open) return;
    const current = projectId ? useProjectStore.getState().projects[projectId] : undefined;
    setValues(current ? settingsValuesOf(current) : null);
    setPickingIcon(false);
    setAskingArchive(false);
  }, [open, projectId]);

  const modelOptions = useMemo(() => modelOverrideOptions(providers, t.project.modelOverrideNone), [providers, t]);
  const skillOptions = useMemo(() => skills.map((skill) => ({ value: skill.name, label: skill.name })), [skills]);
  const mcpOptions = useMemo(() => Object.keys(mcpServers).map((name) => ({ value: name, label: name })), [mcpServers]);
  const conversationCount = useMemo(
    () => (projectId ? Object.values(index).filter((entry) => entry.projectId === projectId).length : 0),
    [index, projectId],
  );

  if (!project || !values) return null;
  const change = (fields: Partial<ProjectSettingsValues>) => setValues({ ...values, ...fields });

  const save = () => {
    if (!values.name.trim()) return;
    useProjectStore.getState().updateProject(project.id, settingsUpdate(values));
    onClose();
  };

  const archive = () => {
    useProjectStore.getState().archiveProject(project.id);
    setAskingArchive(false);
    onClose();
  };

  return (
    <>
      <DialogShell
        open={open}
        onClose={onClose}
        title={t.project.settingsTitle}
        testId="project-settings-dialog"
        className="max-w-[520px]"
        footer={
          <>
            <Button variant="outline" onClick={onClose}>
              {t.project.cancel}
            </Button>
            <Button data-testid="project-settings-save" disabled={!values.name.trim()} onClick={save}>
              {t.project.save}
            </Button>
          </>
        }
      >
        <div className="-mx-6 mt-5 flex min-h-0 flex-col gap-5 overflow-y-auto px-6">
          <section className="flex flex-col gap-4">
            <div>
              <span className={label}>{t.project.iconLabel}</span>
              <div className="flex items-center gap-2">
                <button
                  type="button"
                  data-testid="project-icon-button"
                  aria-label={t.project.iconLabel}
                  aria-expanded={pickingIcon}
                  onClick={() => setPickingIcon((shown) => !shown)}
                  className="inline-flex size-10 items-center justify-center rounded-lg border border-tarvolen-border bg-tarvolen-bg-muted text-[20px] outline-none hover:border-tarvolen-border-hover focus-visible:ring-2 focus-visible:ring-tarvolen-clay-ring"
                >
                  {values.icon || DEFAULT_PROJECT_ICON}
                </button>
                {values.icon && (
                  <Button variant="ghost" size="sm" data-testid="project-icon-clear" onClick={() => change({ icon: "" })}>
                    {t.project.delete}
                  </Button>
                )}
              </div>
              {pickingIcon && (
                <div data-testid="project-icon-grid" className="mt-2 grid w-fit grid-cols-8 gap-1 rounded-xl border border-tarvolen-border bg-white p-1.5">
                  {PROJECT_ICONS.map((icon) => (
                    <button
                      key={icon}
                      type="button"
                      aria-pressed={values.icon === icon}
                      onClick={() => {
                        change({ icon });
                        setPickingIcon(false);
                      }}
                      className={cn(
                        "inline-flex size-8 items-center justify-center rounded-md text-[17px] outline-none hover:bg-tarvolen-bg-hover focus-visible:ring-2 focus-visible:ring-tarvolen-clay-ring",
                        values.icon === icon && "bg-tarvolen-clay-bg",
                      )}
                    >
                      {icon}
                    </button>
                  ))}
                </div>
              )}
            </div>
            <Field title={t.project.nameLabel} htmlFor="project-settings-name">
              <Input id="project-settings-name" data-testid="project-settings-name" value={values.name} onChange={(event) => change({ name: event.target.value })} />
            </Field>
            <Field title={t.project.descLabel} htmlFor="project-settings-description">
              <Input
                id="project-settings-description"
                data-testid="project-settings-description"
                value={values.description}
                placeholder={t.project.descPlaceholder}
                onChange={(event) => change({ description: event.target.value })}
              />
            </Field>
            <div className="flex min-w-0 items-center gap-1.5 text-[12px] text-tarvolen-text-muted">
              <Folder className="size-3.5 shrink-0" />
              <span className="min-w-0 flex-1 truncate" title={project.workspacePath}>
                {project.workspacePath}
              </span>
              <span data-testid="project-settings-count" className="shrink-0">
                {format(t.project.conversationCount, { count: conversationCount })}
              </span>
            </div>
          </section>

          <section className="flex flex-col gap-4 border-t border-tarvolen-border pt-4">
            <h3 className="m-0 text-[13px] font-semibold text-tarvolen-text-primary">{t.project.defaultsSection}</h3>
            <Field title={t.project.modelOverrideLabel}>
              <SelectMenu
                aria-label={t.project.modelOverrideLabel}
                value={values.modelOverride}
                options={modelOptions}
                onChange={(modelOverride) => change({ modelOverride })}
              />
            </Field>
            <Field title={t.project.defaultSkillsLabel}>
              <MultiSelect
                values={values.defaultSkills}
                options={skillOptions}
                placeholder={t.project.defaultSkillsPlaceholder}
                onChange={(defaultSkills) => change({ defaultSkills })}
              />
            </Field>
            <Field title={t.project.defaultMCPLabel}>
              <MultiSelect
                values={values.defaultMCPServers}
                options={mcpOptions}
                placeholder={t.project.defaultMCPPlaceholder}
                onChange={(defaultMCPServers) => change({ defaultMCPServers })}
              />
            </Field>
          </section>

          <section className="flex flex-col gap-2 border-t border-tarvolen-border pt-4">
            <h3 className="m-0 text-[13px] font-semibold text-tarvolen-danger">{t.project.dangerZone}</h3>
            <div>
              <Button variant="outline" data-testid="project-settings-archive" className="text-tarvolen-danger" onClick={() => setAskingArchive(true)}>
                {t.project.archiveProject}
              </Button>
            </div>
          </section>
        </div>
      </DialogShell>
      <ConfirmDialog
        open={open && askingArchive}
        title={t.project.archiveProject}
        message={format(t.project.archiveConfirm, { name: project.name })}
        confirmText={t.project.archive}
        cancelText={t.project.cancel}
        onConfirm={archive}
        onCancel={() => setAskingArchive(false)}
      />
    </>
  );
}
