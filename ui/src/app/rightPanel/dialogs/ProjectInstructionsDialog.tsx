// Edits the workspace's instruction file, which the agent loads into every
// conversation of that workspace. A failed save keeps the dialog open with
// the text as typed.

import { useState } from "react";
import { projectInstructionsPath } from "../../../conversations/memory/soul";
import { errorText, fs } from "../../../platform";
import { useI18n } from "../../../settings/i18n";
import { Button } from "../../../components/Button";
import { dirname } from "../../../base/pathUtils";
import { WorkspaceDialog, useLoadOnOpen } from "./WorkspaceDialog";

export interface ProjectInstructionsDialogProps {
  open: boolean;
  onClose: () => void;
  workspacePath: string;
}

async function loadInstructions(file: string): Promise<string> {
  try {
    return (await fs.exists(file)) ? await fs.readTextFile(file) : "";
  } catch {
    return "";
  }
}

export function ProjectInstructionsDialog({ open, onClose, workspacePath }: ProjectInstructionsDialogProps) {
  const { t } = useI18n();
  const [text, setText] = useState("");
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const file = projectInstructionsPath(workspacePath);

  const loading = useLoadOnOpen(open, file, loadInstructions, {
    reset() {
      setError(null);
      setText("");
    },
    loaded: setText,
  });

  const save = async () => {
    setSaving(true);
    setError(null);
    try {
      const folder = dirname(file);
      if (!(await fs.exists(folder))) await fs.mkdir(folder, { recursive: true });
      await fs.writeTextFile(file, text);
      onClose();
    } catch (reason) {
      console.error("Failed to save instructions:", reason);
      setError(errorText(reason));
    } finally {
      setSaving(false);
    }
  };

  return (
    <WorkspaceDialog
      open={open}
      onClose={onClose}
      title={t.panel.instructionsTitle}
      description={t.panel.instructionsDesc}
      testId="instructions-dialog"
      loading={loading}
      buttons={
        <div className="mt-5 flex gap-2">
          <Button variant="outline" className="flex-1" onClick={onClose}>
            {t.common.cancel}
          </Button>
          <Button className="flex-1" disabled={loading || saving} onClick={() => void save()} data-testid="instructions-save">
            {saving ? t.panel.instructionsSaving : t.common.save}
          </Button>
        </div>
      }
    >
      <textarea
        data-testid="instructions-editor"
        value={text}
        onChange={(event) => setText(event.target.value)}
        placeholder={t.panel.instructionsPlaceholder}
        spellCheck={false}
        className="block min-h-[280px] max-h-[50vh] w-full resize-none rounded-lg border border-tarvolen-border bg-white px-3 py-2.5 font-mono text-[13px] leading-relaxed text-tarvolen-text-primary outline-none transition-colors placeholder:text-tarvolen-text-placeholder focus:border-tarvolen-clay"
      />
      {error !== null && (
        <div role="alert" className="mt-3 rounded-lg border border-red-200 bg-red-50 px-3 py-2 text-[12.5px] text-red-700">
          <div className="font-medium">{t.panel.instructionsSaveFailed}</div>
          {error && <div className="mt-0.5 break-words">{error}</div>}
        </div>
      )}
    </WorkspaceDialog>
  );
}
