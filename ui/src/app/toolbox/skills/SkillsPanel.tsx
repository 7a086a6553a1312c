// The toolbox's skills tab: the skills grouped by where they come from, each
// with its file tree, and the selected skill (or one of its files) on the
// right. Creating and editing open the skill editor in place of the panel.

import { ChevronDown, ChevronRight, FileText, Folder, MoreHorizontal } from "lucide-react";
import { useEffect, useMemo, useState, type ReactNode } from "react";
import { addToast } from "../../../base/toastStore";
import { ConfirmDialog } from "../../../components/ConfirmDialog";
import { errorText, fs } from "../../../platform";
import { MarkdownContent } from "../../../preview/markdown";
import { formatMessage, useI18n, useSettingsStore } from "../../../settings";
import { skillLoader, useDiscoveryStore, type SkillDefinition } from "../../../skills";
import { isBuiltinSkill } from "../../../skills/builtinCatalogue";
import { useSkillDraftsStore } from "../../../skills/drafts/draftsStore";
import { ConflictError, importSkillPackage, validateSkillPackage } from "../../../skills/packages/skillPackage";
import { startChatWithPrompt } from "../../chat";
import { Button } from "../../../components/Button";
import { cn } from "../../../components/cn";
import { Switch } from "../../../components/Switch";
import { ToolboxPanelHead } from "../agents/PanelHead";
import { PopMenu } from "../agents/PopMenu";
import { BlockedCategoriesPanel } from "./BlockedCategoriesPanel";
import { NpxInstallDialog, RegistryInstallDialog } from "./InstallDialogs";
import { SkillDraftsPanel } from "./SkillDraftsPanel";
import { SkillEditor } from "./SkillEditor";
import { SkillHistoryModal } from "./SkillHistoryModal";
import { buildFileTree, matchesSkillQuery, sourceToUXCategory, type FileTreeNode, type SkillCategory } from "./skillModel";
import { exportSkill, pickSkillPackage, userSkillsBase } from "./skillTransfer";

type Translations = ReturnType<typeof useI18n>["t"];

interface ListedSkill {
  skill: SkillDefinition;
  category: SkillCategory;
}

/** Starts a new chat with `text` in the composer and leaves the toolbox. */
export function startChatFromToolbox(text: string): void {
  startChatWithPrompt(text);
  useSettingsStore.getState().closeToolbox();
}

export interface SkillsPanelProps {
  /** The toolbox's folder import for skills; the "+" menu leaves it out when absent. */
  onUploadFile?: () => void;
}

export function SkillsPanel({ onUploadFile }: SkillsPanelProps = {}) {
  const { t } = useI18n();
  const tb = t.toolbox;
  const summaries = useDiscoveryStore((s) => s.skills);
  const refresh = useDiscoveryStore((s) => s.refresh);
  const query = useSettingsStore((s) => s.toolboxSearchQuery);

  // The definitions are fetched again whenever the discovered skills change;
  // an unknown source is logged once per listing, here.
  const listed = useMemo<ListedSkill[]>(() => {
    const out: ListedSkill[] = [];
    for (const summary of summaries) {
      const skill = skillLoader.getSkill(summary.name) ?? ({ ...summary, content: "", filePath: "", skillDir: "" } as SkillDefinition);
      const category = sourceToUXCategory(skill.source);
      // Drafts are reviewed in the drafts list, never shown as skills.
      if (category === null || category === "agent-evolved") continue;
      out.push({ skill, category });
    }
    return out;
  }, [summaries]);

  const filtered = useMemo(() => {
    const matching = listed.filter((l) => matchesSkillQuery(l.skill, query));
    return [...matching.filter((l) => l.category === "mine"), ...matching.filter((l) => l.category === "builtin")];
  }, [listed, query]);

  const [selectedName, setSelectedName] = useState<string | null>(null);
  const [openTree, setOpenTree] = useState<string | null>(null);
  const [fileLists, setFileLists] = useState<Record<string, string[]>>({});
  const [chosenFile, setChosenFile] = useState<string | null>(null);
  const [editor, setEditor] = useState<{ skill: SkillDefinition | null } | null>(null);
  const [dialog, setDialog] = useState<"registry" | "npx" | null>(null);
  const [history, setHistory] = useState<SkillDefinition | null>(null);
  const [importing, setImporting] = useState(false);
  const [conflict, setConflict] = useState<{ bytes: Uint8Array; name: string } | null>(null);
  const draftCount = useSkillDraftsStore((s) => s.drafts.length);

  const selected =
    selectedName === null && filtered.length > 0 ? filtered[0].skill : (filtered.find((l) => l.skill.name === selectedName)?.skill ?? null);

  const selectSkill = (name: string) => {
    setSelectedName(name);
    setChosenFile(null);
    if (openTree === name) {
      setOpenTree(null);
      return;
    }
    setOpenTree(name);
    if (!(name in fileLists)) {
      void skillLoader.listSupportingFiles(name).then((files) => setFileLists((m) => ({ ...m, [name]: files })));
    }
  };

  const uninstall = async (skill: SkillDefinition) => {
    if (skill.filePath.includes("builtin-skills")) return;
    try {
      await fs.remove(skill.skillDir, { recursive: true });
      if (selected?.name === skill.name) {
        const index = filtered.findIndex((l) => l.skill.name === skill.name);
        const next = filtered[index - 1] ?? filtered[index + 1];
        setSelectedName(next ? next.skill.name : "");
        setChosenFile(null);
      }
      await refresh();
    } catch (error) {
      console.error("Failed to delete skill:", error);
    }
  };

  const importPackage = async (bytes: Uint8Array, overwrite: boolean) => {
    try {
      const result = await importSkillPackage(bytes, await userSkillsBase(), { overwrite });
      addToast({ type: "success", title: tb.importSuccess, message: `"${result.name}"` });
      await refresh();
    } catch (error) {
      if (error instanceof ConflictError) {
        setConflict({ bytes, name: error.skillName });
        return;
      }
      console.error("Import skill failed:", error);
      addToast({ type: "error", title: tb.importFailed, message: errorText(error) });
    }
  };

  const startImport = async () => {
    setImporting(true);
    try {
      const bytes = await pickSkillPackage();
      if (!bytes) return;
      const problem = validateSkillPackage(bytes);
      if (problem) {
        addToast({ type: "error", title: tb.importFailed, message: problem.message });
        return;
      }
      await importPackage(bytes, false);
    } catch (error) {
      console.error("Import skill failed:", error);
      addToast({ type: "error", title: tb.importFailed, message: errorText(error) });
    } finally {
      setImporting(false);
    }
  };

  if (editor) {
    return (
      <SkillEditor
        skill={editor.skill}
        onClose={() => setEditor(null)}
        onSaved={async (name) => {
          await refresh();
          setSelectedName(name);
          setChosenFile(null);
          setEditor(null);
        }}
        onTest={(name) => startChatFromToolbox(`/${name} `)}
      />
    );
  }

  const groups: { category: SkillCategory; title: string; items: ListedSkill[] }[] = [
    { category: "mine", title: tb.categoryMine, items: filtered.filter((l) => l.category === "mine") },
    { category: "agent-evolved", title: tb.categoryAgentEvolved, items: [] },
    { category: "builtin", title: tb.categoryBuiltin, items: filtered.filter((l) => l.category === "builtin") },
  ];

  return (
    <div data-testid="skills-panel" className="flex h-full min-h-0">
      <div className="flex w-72 shrink-0 flex-col border-r border-tarvolen-border">
        <ToolboxPanelHead
          title={tb.skills}
          menuLabel={tb.createSkill}
          testId="skills"
          menuItems={[
            { label: tb.createWithTarvolen, onSelect: () => startChatFromToolbox(tb.aiCreateSkillPrompt), testId: "skills-create-ai" },
            { label: tb.createManually, onSelect: () => setEditor({ skill: null }), testId: "skills-create-manual" },
            ...(onUploadFile ? [{ label: tb.uploadFile, onSelect: onUploadFile, testId: "skills-upload" }] : []),
            { label: tb.importSkill, onSelect: () => void startImport(), disabled: importing, testId: "skills-import-package" },
            { label: tb.installFromNpm, onSelect: () => setDialog("registry"), testId: "skills-install-registry" },
            { label: tb.installAgentSkills, onSelect: () => setDialog("npx"), testId: "skills-install-npx" },
          ]}
        />
        <BlockedCategoriesPanel />
        <div className="min-h-0 flex-1 overflow-y-auto px-2 pb-3" data-testid="skills-list">
          {filtered.length === 0 && <div className="px-3 py-6 text-center text-[13px] text-tarvolen-text-muted">{tb.noSkillsFound}</div>}
          {groups.map((group) => {
            // The drafts sit between the user's skills and the built-in ones.
            if (group.category === "agent-evolved") {
              return draftCount > 0 ? (
                <SkillGroup key={group.category} title={group.title} badge={tb.categoryAgentEvolvedBadge} count={draftCount} testId="skills-group-drafts">
                  <SkillDraftsPanel />
                </SkillGroup>
              ) : null;
            }
            if (group.items.length === 0) return null;
            return (
              <SkillGroup key={group.category} title={group.title} count={group.category === "mine" ? group.items.length : undefined}>
                {group.items.map(({ skill }) => (
                  <SkillRow
                    key={skill.name}
                    skill={skill}
                    t={t}
                    selected={selected?.name === skill.name}
                    treeOpen={openTree === skill.name}
                    files={fileLists[skill.name]}
                    chosenFile={selected?.name === skill.name ? chosenFile : null}
                    onSelect={() => selectSkill(skill.name)}
                    onChooseFile={(file) => {
                      setSelectedName(skill.name);
                      setChosenFile(file);
                    }}
                  />
                ))}
              </SkillGroup>
            );
          })}
        </div>
      </div>
      <div className="min-w-0 flex-1 overflow-y-auto">
        {selected === null ? (
          <div className="flex h-full items-center justify-center text-[13px] text-tarvolen-text-muted">{tb.noSkillsFound}</div>
        ) : chosenFile !== null ? (
          <SupportingFileView key={`${selected.name}/${chosenFile}`} skill={selected} file={chosenFile} onBack={() => setChosenFile(null)} />
        ) : (
          <SkillDetail
            key={selected.name}
            skill={selected}
            onEdit={() => setEditor({ skill: selected })}
            onUninstall={() => void uninstall(selected)}
            onHistory={() => setHistory(selected)}
          />
        )}
      </div>
      <RegistryInstallDialog
        open={dialog === "registry"}
        onClose={() => setDialog(null)}
        onInstalled={(name) => {
          setSelectedName(name);
          setChosenFile(null);
        }}
      />
      <NpxInstallDialog open={dialog === "npx"} onClose={() => setDialog(null)} />
      {history && <SkillHistoryModal skillName={history.name} skillDir={history.skillDir} onClose={() => setHistory(null)} />}
      <ConfirmDialog
        open={conflict !== null}
        title={tb.importConflictTitle}
        message={formatMessage(tb.importConflictMessage, { name: conflict?.name ?? "" })}
        confirmText={tb.importConflictOverwrite}
        cancelText={t.common.cancel}
        variant="danger"
        onConfirm={() => {
          const pending = conflict;
          setConflict(null);
          if (pending) void importPackage(pending.bytes, true);
        }}
        onCancel={() => setConflict(null)}
      />
    </div>
  );
}

function SkillGroup({ title, count, badge, testId, children }: { title: string; count?: number; badge?: string; testId?: string; children: ReactNode }) {
  const [open, setOpen] = useState(true);
  return (
    <div className="mt-2" data-testid={testId}>
      <button
        type="button"
        className="flex w-full items-center gap-1 px-2 py-1 text-xs font-medium text-tarvolen-text-muted"
        onClick={() => setOpen((o) => !o)}
      >
        {open ? <ChevronDown className="size-3.5" /> : <ChevronRight className="size-3.5" />}
        <span>{title}</span>
        {badge && <span className="rounded bg-tarvolen-clay-5 px-1.5 py-0.5 text-[10.5px] text-tarvolen-clay">{badge}</span>}
        {count !== undefined && <span>{count}</span>}
      </button>
      {open && children}
    </div>
  );
}

function sourceBadge(source: string | undefined, t: Translations): string | null {
  switch (source) {
    case "builtin":
      return t.toolbox.skillSourceBuiltin;
    case "workspace-auto":
      return t.toolbox.skillSourceWorkspaceAuto;
    case "project":
    case "project-standard":
      return t.toolbox.skillSourceProject;
    case "standard":
      return t.toolbox.skillSourceStandard;
    default:
      return null;
  }
}

function SkillRow({
  skill,
  t,
  selected,
  treeOpen,
  files,
  chosenFile,
  onSelect,
  onChooseFile,
}: {
  skill: SkillDefinition;
  t: Translations;
  selected: boolean;
  treeOpen: boolean;
  files: string[] | undefined;
  chosenFile: string | null;
  onSelect: () => void;
  onChooseFile: (file: string | null) => void;
}) {
  const badge = sourceBadge(skill.source, t);
  const tree = useMemo(() => buildFileTree(files ?? []), [files]);
  return (
    <div data-testid={`skill-row-${skill.name}`}>
      <button
        type="button"
        onClick={onSelect}
        className={cn(
          "flex w-full items-center gap-2 rounded-lg px-3 py-2 text-left text-[13px]",
          selected ? "bg-tarvolen-bg-hover text-tarvolen-text-primary" : "text-tarvolen-text-secondary hover:bg-tarvolen-bg-muted",
        )}
      >
        <FileText className="size-4 shrink-0 text-tarvolen-text-muted" />
        <span className="min-w-0 flex-1 truncate">{skill.name}</span>
        {badge && <span className="shrink-0 rounded bg-tarvolen-bg-muted px-1.5 py-0.5 text-[11px] text-tarvolen-text-muted">{badge}</span>}
        {treeOpen ? <ChevronDown className="size-3.5 shrink-0" /> : <ChevronRight className="size-3.5 shrink-0" />}
      </button>
      {treeOpen && (
        <div data-testid={`skill-tree-${skill.name}`}>
          <TreeItem name="SKILL.md" level={0} active={selected && chosenFile === null} onClick={() => onChooseFile(null)} />
          {tree.map((node) => (
            <TreeNodeView key={node.path} node={node} level={0} chosenFile={selected ? chosenFile : null} onChooseFile={onChooseFile} />
          ))}
        </div>
      )}
    </div>
  );
}

function TreeNodeView({
  node,
  level,
  chosenFile,
  onChooseFile,
}: {
  node: FileTreeNode;
  level: number;
  chosenFile: string | null;
  onChooseFile: (file: string) => void;
}) {
  const [open, setOpen] = useState(false);
  if (!node.children) {
    return <TreeItem name={node.name} level={level} active={chosenFile === node.path} onClick={() => onChooseFile(node.path)} />;
  }
  return (
    <>
      <TreeItem name={node.name} level={level} folder open={open} onClick={() => setOpen((o) => !o)} />
      {open && node.children.map((child) => <TreeNodeView key={child.path} node={child} level={level + 1} chosenFile={chosenFile} onChooseFile={onChooseFile} />)}
    </>
  );
}

function TreeItem({ name, level, active, folder, open, onClick }: { name: string; level: number; active?: boolean; folder?: boolean; open?: boolean; onClick: () => void }) {
  const Icon = folder ? Folder : FileText;
  return (
    <button
      type="button"
      onClick={onClick}
      style={{ paddingLeft: 52 + 16 * level }}
      className={cn(
        "flex w-full items-center gap-1.5 rounded-md py-1 pr-2 text-left text-[12px]",
        active ? "bg-tarvolen-bg-hover text-tarvolen-text-primary" : "text-tarvolen-text-muted hover:bg-tarvolen-bg-muted",
      )}
    >
      {folder && (open ? <ChevronDown className="size-3" /> : <ChevronRight className="size-3" />)}
      <Icon className="size-3.5 shrink-0" />
      <span className="truncate">{name}</span>
    </button>
  );
}

function SupportingFileView({ skill, file, onBack }: { skill: SkillDefinition; file: string; onBack: () => void }) {
  const { t } = useI18n();
  const [text, setText] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    void skillLoader.loadSupportingFile(skill.name, file).then((content) => live && setText(content ?? ""));
    return () => {
      live = false;
    };
  }, [skill.name, file]);
  return (
    <div className="flex flex-col gap-4 px-8 py-6" data-testid="skill-file-view">
      <div className="flex items-center gap-1.5 text-[13px] text-tarvolen-text-muted">
        <button type="button" className="hover:text-tarvolen-text-primary" onClick={onBack}>
          {skill.name}
        </button>
        <span>/</span>
        <span className="text-tarvolen-text-secondary">{file}</span>
      </div>
      {text === null ? (
        <div className="text-[13px] text-tarvolen-text-muted">{t.common.loading}</div>
      ) : file.toLowerCase().endsWith(".md") ? (
        <MarkdownContent content={text} />
      ) : (
        <pre className="whitespace-pre-wrap break-words rounded-lg bg-tarvolen-bg-muted p-4 font-mono text-[12px]">{text}</pre>
      )}
    </div>
  );
}

function SkillDetail({ skill, onEdit, onUninstall, onHistory }: { skill: SkillDefinition; onEdit: () => void; onUninstall: () => void; onHistory: () => void }) {
  const { t } = useI18n();
  const tb = t.toolbox;
  const enabled = useSettingsStore((s) => !s.disabledSkills.includes(skill.name));
  const toggle = useSettingsStore((s) => s.toggleSkillEnabled);
  const [mode, setMode] = useState<"preview" | "source">("preview");
  const builtin = isBuiltinSkill(skill);

  const addedBy = (() => {
    switch (skill.source) {
      case "builtin":
        return tb.skillSourceBuiltin;
      case "user":
        return tb.skillSourceUser;
      case "standard":
        return tb.skillSourceStandard;
      case "project":
      case "project-standard":
        return tb.skillSourceProject;
      default:
        return builtin ? tb.skillSourceBuiltin : tb.skillSourceUser;
    }
  })();

  return (
    <div className="flex flex-col gap-5 px-8 py-6" data-testid="skill-detail">
      <div className="flex items-center gap-3">
        <h2 className="min-w-0 flex-1 truncate text-lg font-semibold text-tarvolen-text-primary">{skill.name}</h2>
        <Switch
          size="md"
          checked={enabled}
          onChange={() => toggle(skill.name)}
          aria-label={enabled ? tb.skillEnabled : tb.skillDisabled}
          data-testid="skill-enabled-switch"
        />
        <PopMenu
          trigger={<MoreHorizontal />}
          label={skill.name}
          testId="skill-detail-menu"
          items={[
            ...(enabled ? [{ label: tb.skillTryInChat, onSelect: () => startChatFromToolbox(`/${skill.name} `), testId: "skill-try" }] : []),
            { label: tb.exportSkill, onSelect: () => void exportSkill(skill), testId: "skill-export" },
            { label: tb.historyMenuLabel, onSelect: onHistory, testId: "skill-history" },
            ...(builtin
              ? []
              : [
                  { label: tb.skillEdit, onSelect: onEdit, testId: "skill-edit" },
                  { label: tb.uninstall, onSelect: onUninstall, testId: "skill-uninstall", danger: true },
                ]),
          ]}
        />
      </div>
      <div className="grid grid-cols-[auto_1fr] gap-x-6 gap-y-2 text-[13px]">
        <span className="text-tarvolen-text-muted">{tb.skillAddedBy}</span>
        <span className="text-tarvolen-text-secondary" data-testid="skill-added-by">
          {addedBy}
        </span>
        <span className="text-tarvolen-text-muted">{tb.skillEditorDescription}</span>
        <span className="text-tarvolen-text-secondary">{skill.description}</span>
      </div>
      <div className="rounded-lg border border-tarvolen-border">
        <div className="flex items-center gap-1 border-b border-tarvolen-border px-3 py-2">
          <span className="flex-1 text-xs font-medium text-tarvolen-text-muted">SKILL.md</span>
          {(["preview", "source"] as const).map((m) => (
            <Button key={m} size="xs" variant={mode === m ? "secondary" : "ghost"} onClick={() => setMode(m)}>
              {m === "preview" ? t.panel.previewMode : t.panel.sourceMode}
            </Button>
          ))}
        </div>
        <div className="px-4 py-3">
          {mode === "preview" ? (
            <MarkdownContent content={skill.content} />
          ) : (
            <pre className="whitespace-pre-wrap break-words font-mono text-[12px] text-tarvolen-text-secondary" data-testid="skill-source">
              {skill.content}
            </pre>
          )}
        </div>
      </div>
    </div>
  );
}
