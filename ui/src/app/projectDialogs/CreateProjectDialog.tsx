import { useEffect, useState, type ReactNode } from "react";
import { ArrowLeft, Folder, FolderOpen, FolderPlus } from "lucide-react";
import { useProjectStore } from "../../conversations/memory/projectStore";
import { dialog, errorText } from "../../platform";
import { useI18n } from "../../settings";
import { Button } from "../../components/Button";
import { cn } from "../../components/cn";
import { DialogShell } from "../../components/Dialog";
import { Input, Textarea } from "../../components/Input";
import { createLogger } from "../../base/logger";
import { basename } from "../../base/pathUtils";
import { createProjectFrom, hasProjectInstructions, newProjectBaseFolder, scratchFolder, type CreateMode } from "./projectActions";

const log = createLogger("ProjectDialogs");

export interface CreateProjectDialogProps {
  open: boolean;
  onClose: () => void;
  /** Opens on an existing folder, to make it a project under this name. */
  existingFolder?: { path: string; name: string };
}

const label = "mb-1.5 block text-[13px] font-medium text-tarvolen-text-secondary";

function ModeOption({ icon, title, description, onClick, testId }: { icon: ReactNode; title: string; description: string; onClick: () => void; testId: string }) {
  return (
    <button
      type="button"
      data-testid={testId}
      onClick={onClick}
      className="flex w-full items-center gap-3 rounded-xl border border-tarvolen-border bg-white p-3.5 text-left outline-none transition-colors hover:border-tarvolen-border-hover hover:bg-tarvolen-bg-muted focus-visible:ring-2 focus-visible:ring-tarvolen-clay-ring"
    >
      <span className="inline-flex size-9 shrink-0 items-center justify-center rounded-lg bg-tarvolen-clay-bg text-tarvolen-clay [&_svg]:size-4.5">{icon}</span>
      <span className="min-w-0">
        <span className="block text-[14px] font-medium text-tarvolen-text-primary">{title}</span>
        <span className="block text-[12.5px] text-tarvolen-text-tertiary">{description}</span>
      </span>
    </button>
  );
}

/** Makes a project from a new folder or from one the user already has. */
export function CreateProjectDialog({ open, onClose, existingFolder }: CreateProjectDialogProps) {
  const { t, format } = useI18n();
  const presetMode: CreateMode | null = existingFolder ? "existing-folder" : null;
  const [mode, setMode] = useState<CreateMode | null>(presetMode);
  const [name, setName] = useState(existingFolder?.name ?? "");
  const [instructions, setInstructions] = useState("");
  const [folder, setFolder] = useState<string | null>(existingFolder?.path ?? null);
  const [hasConfig, setHasConfig] = useState(false);
  const [base, setBase] = useState("");
  const [busy, setBusy] = useState(false);
  const conflict = useProjectStore((state) => (folder ? state.getProjectByWorkspace(folder) : undefined));

  // Every opening starts over from the presets.
  useEffect(() => {
    if (!open) return;
    setMode(presetMode);
    setName(existingFolder?.name ?? "");
    setInstructions("");
    setFolder(existingFolder?.path ?? null);
    setBusy(false);
  }, [open, presetMode, existingFolder?.name, existingFolder?.path]);

  useEffect(() => {
    if (!open) return undefined;
    let current = true;
    newProjectBaseFolder().then(
      (found) => current && setBase(found),
      (error: unknown) => log.warn("Home folder unavailable:", errorText(error)),
    );
    return () => {
      current = false;
    };
  }, [open]);

  useEffect(() => {
    setHasConfig(false);
    if (!folder) return undefined;
    let current = true;
    void hasProjectInstructions(folder).then((found) => current && setHasConfig(found));
    return () => {
      current = false;
    };
  }, [folder]);

  const pickFolder = async () => {
    try {
      const chosen = await dialog.open({ directory: true, multiple: false, title: t.project.selectFolder });
      if (!chosen) return;
      setFolder(chosen);
      setName((current) => (current.trim() ? current : basename(chosen)));
    } catch (error) {
      log.error("Failed to open folder dialog:", errorText(error));
    }
  };

  const chooseExisting = () => {
    setMode("existing-folder");
    void pickFolder();
  };

  const trimmed = name.trim();
  const canCreate = !busy && trimmed !== "" && (mode === "scratch" || (mode === "existing-folder" && folder !== null && !conflict));

  const create = async () => {
    if (!mode || !canCreate) return;
    setBusy(true);
    const id = await createProjectFrom({ mode, name, instructions, folder });
    setBusy(false);
    if (id) onClose();
  };

  const back =
    mode && !presetMode ? (
      <button
        type="button"
        aria-label={t.project.back}
        data-testid="create-project-back"
        onClick={() => setMode(null)}
        className="mr-1 inline-flex size-6 items-center justify-center rounded-md align-middle text-tarvolen-text-muted hover:bg-tarvolen-bg-hover hover:text-tarvolen-text-primary"
      >
        <ArrowLeft className="size-4" />
      </button>
    ) : null;

  const nameField = (
    <div>
      <label className={label} htmlFor="create-project-name">
        {t.project.nameLabel}
        <span className="ml-0.5 text-tarvolen-danger">*</span>
      </label>
      <Input
        id="create-project-name"
        data-testid="create-project-name"
        value={name}
        autoFocus
        placeholder={t.project.namePlaceholder}
        onChange={(event) => setName(event.target.value)}
        onKeyDown={(event) => {
          if (event.key === "Enter" && !event.nativeEvent.isComposing) void create();
        }}
      />
    </div>
  );

  return (
    <DialogShell
      open={open}
      onClose={onClose}
      testId="create-project-dialog"
      showClose
      className="max-w-[480px]"
      title={
        <>
          {back}
          {t.project.createTitle}
        </>
      }
      description={mode ? undefined : t.project.createDesc}
      footer={
        mode && (
          <>
            <Button variant="outline" onClick={onClose}>
              {t.project.cancel}
            </Button>
            <Button data-testid="create-project-submit" disabled={!canCreate} onClick={() => void create()}>
              {t.project.create}
            </Button>
          </>
        )
      }
    >
      {!mode && (
        <div className="mt-5 flex flex-col gap-2.5">
          <ModeOption
            testId="create-project-scratch"
            icon={<FolderPlus />}
            title={t.project.modeFromScratch}
            description={t.project.modeFromScratchDesc}
            onClick={() => setMode("scratch")}
          />
          <ModeOption
            testId="create-project-existing"
            icon={<FolderOpen />}
            title={t.project.modeExistingFolder}
            description={t.project.modeExistingFolderDesc}
            onClick={chooseExisting}
          />
        </div>
      )}

      {mode === "scratch" && (
        <div className="mt-5 flex flex-col gap-4">
          {nameField}
          <div>
            <label className={label} htmlFor="create-project-instructions">
              {t.project.instructionsLabel}
            </label>
            <Textarea
              id="create-project-instructions"
              data-testid="create-project-instructions"
              value={instructions}
              placeholder={t.project.instructionsPlaceholder}
              onChange={(event) => setInstructions(event.target.value)}
            />
          </div>
          <div data-testid="create-project-folder-preview" className="flex min-w-0 items-center gap-1.5 text-[12px] text-tarvolen-text-muted">
            <Folder className="size-3.5 shrink-0" />
            <span className="truncate" title={scratchFolder(base, name)}>
              {scratchFolder(base, name)}
            </span>
          </div>
        </div>
      )}

      {mode === "existing-folder" && (
        <div className="mt-5 flex flex-col gap-4">
          <div>
            <span className={label}>{t.project.selectFolder}</span>
            <Button variant="outline" data-testid="create-project-folder" className="w-full justify-start" onClick={() => void pickFolder()}>
              <FolderOpen className="size-4 text-tarvolen-text-muted" />
              <span className={cn("truncate", !folder && "text-tarvolen-text-placeholder")}>{folder ?? t.project.selectFolder}</span>
            </Button>
            {folder && hasConfig && (
              <div data-testid="create-project-detected" className="mt-1.5 text-[12px] text-tarvolen-success">
                {`✓ ${t.project.detectedConfig}`}
              </div>
            )}
            {folder && conflict && (
              <div data-testid="create-project-conflict" className="mt-1.5 text-[12px] text-tarvolen-danger">
                {`✗ ${format(t.project.folderConflict, { name: conflict.name })}`}
              </div>
            )}
          </div>
          {nameField}
        </div>
      )}
    </DialogShell>
  );
}
