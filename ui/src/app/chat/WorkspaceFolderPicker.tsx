// The welcome composer's folder button: the chosen folder with a clear
// button, or a menu of recent folders and "Select other folder...".

import { Check, Folder, FolderPlus, X } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { dialog, fs } from "../../platform";
import { formatMessage, useI18n } from "../../settings/i18n";
import { cn } from "../../components/cn";
import { shiftStyle, useKeepInWindow } from "../../components/useKeepInWindow";
import { basename } from "../../base/pathUtils";

export interface WorkspaceFolderPickerProps {
  currentPath: string | null;
  recentPaths: readonly string[];
  onSelect: (path: string) => void;
  onClear: () => void;
}

export const RECENT_FOLDERS_SHOWN = 5;

export function WorkspaceFolderPicker({ currentPath, recentPaths, onSelect, onClear }: WorkspaceFolderPickerProps) {
  const { t } = useI18n();
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const shift = useKeepInWindow(list, open);
  const recent = recentPaths.slice(0, RECENT_FOLDERS_SHOWN);

  useEffect(() => {
    if (!open) return;
    const onDown = (event: PointerEvent) => {
      if (!box.current?.contains(event.target as Node)) setOpen(false);
    };
    const onKey = (event: KeyboardEvent) => event.key === "Escape" && setOpen(false);
    document.addEventListener("pointerdown", onDown);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("pointerdown", onDown);
      document.removeEventListener("keydown", onKey);
    };
  }, [open]);

  // A folder that does not exist (a mistyped path, a recent folder since removed) is not chosen: the user is told.
  const [missing, setMissing] = useState<string | null>(null);
  const choose = async (path: string) => {
    const there = await fs.exists(path).catch(() => false);
    if (!there) {
      setMissing(path);
      return;
    }
    setMissing(null);
    onSelect(path);
  };

  const browse = async () => {
    setOpen(false);
    try {
      const picked = await dialog.open({ directory: true, title: t.folder.selectWorkspaceFolder, ...(currentPath ? { defaultPath: currentPath } : {}) });
      if (typeof picked === "string" && picked) await choose(picked);
    } catch (reason) {
      console.error("Failed to open folder dialog:", reason);
    }
  };

  return (
    <div ref={box} className="relative min-w-0">
      <div className="flex min-w-0 items-center">
        <button
          type="button"
          data-testid="workspace-picker"
          title={currentPath ?? undefined}
          onClick={() => (!currentPath && recent.length === 0 ? void browse() : setOpen(!open))}
          className={cn(
            "flex h-7 max-w-[200px] items-center gap-1.5 rounded-lg px-2 text-[12.5px] transition-colors hover:bg-tarvolen-bg-hover",
            currentPath ? "text-tarvolen-clay" : "text-tarvolen-text-tertiary",
          )}
        >
          {currentPath ? <Folder className="size-3.5 shrink-0" /> : <FolderPlus className="size-3.5 shrink-0" />}
          <span className="truncate">{currentPath ? basename(currentPath) : t.folder.loadFolder}</span>
        </button>
        {currentPath && (
          <button
            type="button"
            title={t.folder.clearWorkspace}
            aria-label={t.folder.clearWorkspace}
            onClick={onClear}
            className="rounded p-0.5 text-tarvolen-text-muted transition-colors hover:bg-tarvolen-bg-hover hover:text-tarvolen-text-primary"
          >
            <X className="size-3" />
          </button>
        )}
      </div>
      {open && (
        <div
          ref={list}
          style={shiftStyle(shift)}
          className="absolute bottom-full left-0 z-40 mb-2 w-72 rounded-xl border border-tarvolen-border bg-white p-1 shadow-[0_12px_40px_-8px_rgba(20,20,19,0.25)]">
          {recent.length > 0 && (
            <>
              <div className="px-2 pt-1.5 pb-1 text-[11px] font-medium text-tarvolen-text-muted">{t.folder.recentFolders}</div>
              {recent.map((path) => (
                <button
                  key={path}
                  type="button"
                  onClick={() => {
                    setOpen(false);
                    void choose(path);
                  }}
                  className="flex w-full items-center gap-2 rounded-lg px-2 py-1.5 text-left transition-colors hover:bg-tarvolen-bg-muted"
                >
                  <Folder className="size-3.5 shrink-0 text-tarvolen-text-muted" />
                  <span className="min-w-0 flex-1">
                    <span className="block truncate text-[13px] text-tarvolen-text-primary">{basename(path)}</span>
                    <span className="block truncate text-[11px] text-tarvolen-text-muted">{path}</span>
                  </span>
                  {path === currentPath && <Check className="size-3.5 shrink-0 text-tarvolen-clay" />}
                </button>
              ))}
              <div className="my-1 h-px bg-tarvolen-border" />
            </>
          )}
          <button
            type="button"
            data-testid="workspace-browse"
            onClick={() => void browse()}
            className="flex w-full items-center gap-2 rounded-lg px-2 py-1.5 text-left text-[13px] text-tarvolen-text-secondary transition-colors hover:bg-tarvolen-bg-muted"
          >
            <FolderPlus className="size-3.5" />
            {recent.length > 0 ? t.folder.selectOtherFolder : `${t.folder.selectFolder}...`}
          </button>
        </div>
      )}
      {missing && (
        <div role="alert" data-testid="workspace-missing" className="absolute top-full left-0 z-10 mt-1 w-max max-w-[320px] rounded-md bg-red-50 px-2 py-1 text-[12px] text-red-600">
          {formatMessage(t.folder.folderMissing, { path: missing })}
        </div>
      )}
    </div>
  );
}
