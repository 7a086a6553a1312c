// The composer: the text box with its attachments, "@agent" and "/skill"
// completion, the model button, and (on the welcome screen) the folder to
// work in. While a task runs, what the user sends goes to the loop's queue
// and is read on its next turn. An unsent draft is kept per conversation
// for the page's life.

import { ArrowUp, ChevronDown, FileText, Paperclip, Square, Upload, X } from "lucide-react";
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ClipboardEvent, type KeyboardEvent } from "react";
import { useStore } from "zustand";
import { useChatStore } from "../../conversations/chatStore";
import { generateId } from "../../base/ids";
import { grantPermission, hasPermission, type GrantDuration } from "../../agent/tools/permissionStore";
import { dialog, onDragDropEvent } from "../../platform";
import { getActiveProvider, useSettingsStore } from "../../settings";
import { useI18n } from "../../settings/i18n";
import { useDiscoveryStore } from "../../skills/discoveryStore";
import { useWorkspaceStore } from "../../skills/workspaceStore";
import { cn } from "../../components/cn";
import { IMAGE_MIME_TYPES, basename, extensionOf } from "../../base/pathUtils";
import { accountQuota } from "../../settings/account";
import {
  agentCandidates,
  buildOutgoingText,
  completionMode,
  completionQuery,
  composerPlaceholder,
  exactCompletion,
  modelLabel,
  modelState,
  skillCandidates,
  type SelectedAgent,
  type SelectedSkill,
} from "./composer";
import { RouteChip } from "./MessageBubble";
import { CapabilityIcons, ModelPicker, modelCapabilityIcons } from "./ModelPicker";
import { PermissionRequestDialog } from "./PermissionRequestDialog";
import { readFileAsBase64 } from "./imageData";
import { ProjectHint } from "./ProjectHint";
import { queueForRunningLoop, type OutgoingImage } from "./sendMessage";
import { WorkspaceFolderPicker } from "./WorkspaceFolderPicker";

export type ComposerVariant = "welcome" | "chat";

export interface ChatInputProps {
  variant: ComposerVariant;
  /** False when the message did not go out (the settings were opened instead): the draft stays. */
  onSend: (text: string, images?: OutgoingImage[], workspacePath?: string | null) => boolean | void;
  disabled?: boolean;
  scenarioPlaceholder?: string;
  /** Welcome form: whether the trimmed text is not empty. */
  onInputChange?: (hasText: boolean) => void;
}

export interface AttachedFile {
  id: string;
  path: string;
  name: string;
}

interface Draft {
  text: string;
  images: OutgoingImage[];
  files: AttachedFile[];
  skill: SelectedSkill | null;
  agent: SelectedAgent | null;
}

/** Unsent drafts per conversation, for the page's life. */
const drafts = new Map<string, Draft>();

/** The draft of the welcome screen, before there is a conversation to keep it under. */
const WELCOME_DRAFT = "\u0000welcome";
const draftKey = (conversationId: string | null) => conversationId ?? WELCOME_DRAFT;

/** Keeps what the user left unsent in a conversation, or forgets it when nothing is. */
function keepDraft(conversationId: string | null, draft: Draft): void {
  const key = draftKey(conversationId);
  if (draft.text || draft.images.length || draft.files.length || draft.skill || draft.agent) drafts.set(key, draft);
  else drafts.delete(key);
}

export const PASTE_IMAGE_TYPES = ["image/png", "image/jpeg", "image/gif", "image/webp"];
const IMAGE_EXTENSIONS = ["png", "jpg", "jpeg", "gif", "webp", "bmp"];
export const DROP_REPEAT_MS = 300;

/** Splits picked or dropped paths into images (read now) and file attachments. */
async function readPaths(paths: readonly string[]): Promise<{ images: OutgoingImage[]; files: AttachedFile[] }> {
  const images: OutgoingImage[] = [];
  const files: AttachedFile[] = [];
  for (const path of paths) {
    const ext = extensionOf(path);
    if (IMAGE_EXTENSIONS.includes(ext)) {
      const data = await readFileAsBase64(path);
      if (data !== null) {
        images.push({ id: generateId(), data, mediaType: IMAGE_MIME_TYPES[ext] ?? "image/jpeg" });
        continue;
      }
      // An image that cannot be read is attached as a file.
    }
    files.push({ id: generateId(), path, name: basename(path) });
  }
  return { images, files };
}

function ChatInputView({ variant, onSend, disabled, scenarioPlaceholder, onInputChange }: ChatInputProps) {
  const { t } = useI18n();
  const welcome = variant === "welcome";
  const conversationId = useChatStore((s) => s.activeConversationId);
  // Only what the composer shows: a streamed word must not draw it again.
  const running = useChatStore((s) => (s.activeConversationId ? s.conversations[s.activeConversationId]?.status === "running" : false));
  const conversationFolder = useChatStore((s) => (s.activeConversationId ? s.conversations[s.activeConversationId]?.workspacePath : undefined));
  const pendingInput = useChatStore((s) => s.pendingInput);
  const settings = useSettingsStore();
  const account = useStore(accountQuota);
  const skills = useDiscoveryStore((s) => s.skills);
  const agents = useDiscoveryStore((s) => s.agents);
  const currentWorkspace = useWorkspaceStore((s) => s.currentPath);
  const recentPaths = useWorkspaceStore((s) => s.recentPaths);

  // The composer is mounted again when the view switches between the welcome
  // screen and the conversation, so it starts from the conversation's draft.
  const [initialDraft] = useState(() => drafts.get(draftKey(conversationId)));
  const [text, setText] = useState(initialDraft?.text ?? "");
  const [images, setImages] = useState<OutgoingImage[]>(initialDraft?.images ?? []);
  const [files, setFiles] = useState<AttachedFile[]>(initialDraft?.files ?? []);
  const [skill, setSkill] = useState<SelectedSkill | null>(initialDraft?.skill ?? null);
  const [agent, setAgent] = useState<SelectedAgent | null>(initialDraft?.agent ?? null);
  const [dismissed, setDismissed] = useState(false);
  const [highlight, setHighlight] = useState(0);
  const [dragging, setDragging] = useState(false);
  const [pickerOpen, setPickerOpen] = useState(false);
  const [workspace, setWorkspace] = useState<string | null>(conversationFolder ?? currentWorkspace);
  const [awaitingFolder, setAwaitingFolder] = useState<string | null>(null);
  const composing = useRef(false);
  const box = useRef<HTMLTextAreaElement>(null);
  const modelButton = useRef<HTMLButtonElement>(null);
  const lastDrop = useRef<{ key: string; at: number } | null>(null);

  const state = modelState(settings, account);
  const blockedByAccount = !running && (state.needsSignIn || state.quotaExhausted);
  // With another usable model, a send opens the model list instead, so it is not blocked.
  const blocked = !!disabled || (blockedByAccount && !state.otherModelUsable);

  // Completion
  const mode = completionMode(text, !!skill || !!agent);
  const query = mode ? completionQuery(text) : "";
  const candidates: { name: string; description: string; trigger?: string }[] = useMemo(
    () =>
      mode === "agent"
        ? agentCandidates(agents, settings.disabledAgents, query).map((a) => ({ name: a.name, description: a.description }))
        : mode === "skill"
          ? skillCandidates(skills, settings.disabledSkills, query).map((s) => ({ name: s.name, description: s.description, trigger: s.trigger }))
          : [],
    [mode, query, agents, skills, settings.disabledAgents, settings.disabledSkills],
  );
  const listShown = mode !== null && !dismissed && candidates.length > 0;
  const listKey = `${mode}:${candidates.length}`;
  const [shownKey, setShownKey] = useState(listKey);
  if (shownKey !== listKey) {
    setShownKey(listKey);
    setDismissed(false);
    setHighlight(0);
  }

  const resize = useCallback(() => {
    const element = box.current;
    if (!element) return;
    element.style.height = "auto";
    element.style.height = `${Math.min(element.scrollHeight, welcome ? 180 : 160)}px`;
  }, [welcome]);
  useLayoutEffect(resize, [text, resize]);

  useEffect(() => onInputChange?.(text.trim() !== ""), [text, onInputChange]);

  const pick = (candidate: { name: string; description: string; trigger?: string }, rest = "") => {
    if (mode === "agent") setAgent({ name: candidate.name, description: candidate.description });
    else setSkill({ name: candidate.name, description: candidate.description, ...(candidate.trigger ? { trigger: candidate.trigger } : {}) });
    setText(rest);
    setDismissed(true);
    box.current?.focus();
  };

  const changeText = (value: string) => {
    const nextMode = completionMode(value, !!skill || !!agent);
    if (nextMode) {
      const nextQuery = completionQuery(value);
      const list =
        nextMode === "agent"
          ? agentCandidates(agents, settings.disabledAgents, nextQuery)
          : skillCandidates(skills, settings.disabledSkills, nextQuery);
      const exact = exactCompletion(nextMode, value, list);
      if (exact) {
        const chosen = list[0] as { name: string; description: string; trigger?: string };
        if (nextMode === "agent") setAgent({ name: chosen.name, description: chosen.description });
        else setSkill({ name: chosen.name, description: chosen.description, ...(chosen.trigger ? { trigger: chosen.trigger } : {}) });
        setText(exact.rest);
        return;
      }
    }
    // The blank typed after a chip fired on the bare name only separates the chip from the text.
    setText((skill || agent) && text === "" ? value.trimStart() : value);
  };

  // Drafts per conversation, and the pending input another view hands over.
  const current = useRef<Draft>({ text, images, files, skill, agent });
  current.current = { text, images, files, skill, agent };
  const previousConversation = useRef(conversationId);
  useEffect(() => {
    const left = previousConversation.current;
    if (left === conversationId) return;
    keepDraft(left, current.current);
    const entered = drafts.get(draftKey(conversationId));
    setText(entered?.text ?? "");
    setImages(entered?.images ?? []);
    setFiles(entered?.files ?? []);
    setSkill(entered?.skill ?? null);
    setAgent(entered?.agent ?? null);
    previousConversation.current = conversationId;
  }, [conversationId]);

  useEffect(() => () => keepDraft(previousConversation.current, current.current), []);

  useEffect(() => {
    if (pendingInput === null) return;
    setText(pendingInput);
    useChatStore.getState().setPendingInput(null);
    box.current?.focus();
  }, [pendingInput]);

  // The welcome form follows the conversation's folder, else the current workspace.
  const followedFolder = conversationFolder ?? currentWorkspace;
  useEffect(() => setWorkspace(followedFolder ?? null), [followedFolder]);

  const addPaths = useCallback(async (paths: readonly string[], skipAttached: boolean) => {
    const wanted = skipAttached ? paths.filter((p) => !current.current.files.some((f) => f.path === p)) : paths;
    if (wanted.length === 0) return;
    const read = await readPaths(wanted);
    if (read.images.length) setImages((list) => [...list, ...read.images]);
    if (read.files.length) setFiles((list) => [...list, ...read.files]);
  }, []);

  // Files dropped on the window arrive from the host with their paths.
  useEffect(() => {
    let stop: (() => void) | null = null;
    let live = true;
    onDragDropEvent((event) => {
      if (event.type === "enter") setDragging(true);
      else if (event.type === "leave") setDragging(false);
      else if (event.type === "drop") {
        setDragging(false);
        const key = [...event.paths].sort().join("\n");
        const now = Date.now();
        if (lastDrop.current && lastDrop.current.key === key && now - lastDrop.current.at < DROP_REPEAT_MS) return;
        lastDrop.current = { key, at: now };
        void addPaths(event.paths, true);
      }
    }).then(
      (unlisten) => {
        if (live) stop = unlisten;
        else unlisten();
      },
      () => undefined,
    );
    return () => {
      live = false;
      stop?.();
    };
  }, [addPaths]);

  const pickFiles = async () => {
    try {
      const picked = await dialog.open({ multiple: true });
      if (picked && picked.length > 0) await addPaths(picked, false);
    } catch (reason) {
      console.error("[ChatInput] File dialog failed:", reason);
    }
  };

  const onPaste = (event: ClipboardEvent<HTMLTextAreaElement>) => {
    const pasted = Array.from(event.clipboardData.files).filter((file) => PASTE_IMAGE_TYPES.includes(file.type));
    if (pasted.length === 0) return;
    event.preventDefault();
    for (const file of pasted) {
      const reader = new FileReader();
      reader.onload = () => {
        const url = String(reader.result);
        setImages((list) => [...list, { id: generateId(), data: url.slice(url.indexOf(",") + 1), mediaType: file.type }]);
      };
      reader.readAsDataURL(file);
    }
  };

  const reset = () => {
    setText("");
    setImages([]);
    setFiles([]);
    setSkill(null);
    setAgent(null);
    setDismissed(false);
    drafts.delete(draftKey(conversationId));
  };

  const hasContent = text.trim() !== "" || !!skill || !!agent || images.length > 0 || files.length > 0;

  const send = () => {
    if (!hasContent || disabled) return;
    // The draft stays in both cases: the user picks a model (or signs in) and sends it then.
    if (blockedByAccount) {
      if (state.otherModelUsable) setPickerOpen(true);
      else useSettingsStore.getState().openSystemSettings("account");
      return;
    }
    const message = buildOutgoingText(text, files, agent, skill);
    if (running && conversationId) {
      if (!message) return;
      queueForRunningLoop(conversationId, message);
      reset();
      return;
    }
    if (onSend(message, images.length > 0 ? images : undefined, welcome ? workspace : undefined) === false) return;
    reset();
  };

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    // An input method that is composing owns the keys.
    if (composing.current || event.nativeEvent.isComposing || event.keyCode === 229) return;
    if (listShown) {
      if (event.key === "ArrowDown" || event.key === "ArrowUp") {
        event.preventDefault();
        const step = event.key === "ArrowDown" ? 1 : -1;
        setHighlight((index) => (index + step + candidates.length) % candidates.length);
        return;
      }
      if (event.key === "Tab" || (event.key === "Enter" && !event.shiftKey && !event.altKey)) {
        event.preventDefault();
        pick(candidates[Math.min(highlight, candidates.length - 1)]);
        return;
      }
      if (event.key === "Escape") {
        event.preventDefault();
        setDismissed(true);
        return;
      }
    }
    if (event.key === "Enter" && event.altKey) {
      event.preventDefault();
      const element = event.currentTarget;
      const start = element.selectionStart;
      const end = element.selectionEnd;
      const next = `${text.slice(0, start)}\n${text.slice(end)}`;
      setText(next);
      requestAnimationFrame(() => element.setSelectionRange(start + 1, start + 1));
      return;
    }
    if (event.key === "Enter" && !event.shiftKey) {
      event.preventDefault();
      send();
      return;
    }
    if (event.key === "Backspace" && text === "" && (agent || skill)) {
      event.preventDefault();
      if (agent) setAgent(null);
      else setSkill(null);
    }
  };

  // The welcome form's folder: a folder without a read grant asks first.
  const chooseFolder = (path: string) => {
    if (hasPermission(path, "read")) setWorkspace(path);
    else setAwaitingFolder(path);
  };
  const allowFolder = (duration: GrantDuration) => {
    if (!awaitingFolder) return;
    grantPermission(awaitingFolder, ["read", "write", "execute"], duration);
    setWorkspace(awaitingFolder);
    setAwaitingFolder(null);
  };

  const provider = getActiveProvider(settings);
  const activeModel = provider?.models.find((m) => m.id === settings.activeModel.modelId);
  const label = modelLabel(settings, state, t);
  const placeholder = composerPlaceholder({ disabled, running, state, agent, skill, variant, scenarioPlaceholder }, t);

  return (
    <div className="relative w-full">
      {listShown && (
        <div
          data-testid="completion-list"
          role="listbox"
          className="absolute bottom-full left-0 z-30 mb-2 max-h-72 w-full overflow-y-auto rounded-xl border border-tarvolen-border bg-white p-1 shadow-[0_12px_40px_-8px_rgba(20,20,19,0.25)]"
        >
          {candidates.map((candidate, index) => (
            <div
              key={candidate.name}
              role="option"
              aria-selected={index === highlight}
              onMouseDown={(event) => event.preventDefault()}
              onClick={() => pick(candidate)}
              onMouseEnter={() => setHighlight(index)}
              className={cn("cursor-pointer rounded-lg px-2.5 py-1.5", index === highlight && "bg-tarvolen-bg-muted")}
            >
              <div className="flex items-baseline gap-2 text-[13px]">
                <span className="shrink-0 font-medium text-tarvolen-text-primary">
                  {mode === "agent" ? "@" : "/"}
                  {candidate.name}
                </span>
                <span className="truncate text-[12px] text-tarvolen-text-muted">{candidate.description}</span>
              </div>
              {candidate.trigger && (
                <div className="mt-0.5 truncate text-[11px] text-tarvolen-text-muted">TRIGGER: {candidate.trigger}</div>
              )}
            </div>
          ))}
        </div>
      )}
      <div
        className={cn(
          "relative rounded-2xl border bg-white shadow-[0_2px_12px_-4px_rgba(20,20,19,0.08)] transition-colors focus-within:border-tarvolen-border-hover",
          dragging && !welcome ? "border-tarvolen-clay" : "border-tarvolen-border",
        )}
      >
        {dragging && !welcome && (
          <div className="pointer-events-none absolute inset-0 z-20 flex items-center justify-center gap-2 rounded-2xl bg-tarvolen-clay-5 text-[13px] font-medium text-tarvolen-clay">
            <Upload className="size-4" />
            {t.chat.dropFilesHere}
          </div>
        )}
        {(images.length > 0 || files.length > 0) && (
          <div className="flex flex-wrap gap-2 px-3 pt-3">
            {images.map((image) => (
              <div key={image.id} className="group relative">
                <img src={`data:${image.mediaType};base64,${image.data}`} alt="" className="size-14 rounded-lg border border-tarvolen-border object-cover" />
                <button
                  type="button"
                  title={t.chat.removeImage}
                  aria-label={t.chat.removeImage}
                  onClick={() => setImages((list) => list.filter((i) => i.id !== image.id))}
                  className="absolute -top-1.5 -right-1.5 flex size-5 items-center justify-center rounded-full bg-tarvolen-text-primary text-white opacity-0 transition-opacity group-hover:opacity-100"
                >
                  <X className="size-3" />
                </button>
              </div>
            ))}
            {files.map((file) => (
              <div key={file.id} data-testid="file-chip" title={file.path} className="flex h-8 max-w-[220px] items-center gap-1.5 rounded-lg border border-tarvolen-border bg-tarvolen-bg-subtle pr-1 pl-2 text-[12px] text-tarvolen-text-secondary">
                <FileText className="size-3.5 shrink-0 text-tarvolen-text-muted" />
                <span className="truncate">{file.name}</span>
                <button
                  type="button"
                  aria-label={t.common.close}
                  onClick={() => setFiles((list) => list.filter((f) => f.id !== file.id))}
                  className="rounded p-0.5 text-tarvolen-text-muted hover:bg-tarvolen-bg-hover hover:text-tarvolen-text-primary"
                >
                  <X className="size-3" />
                </button>
              </div>
            ))}
          </div>
        )}
        <div className="flex items-start gap-1.5 px-3 pt-3">
          {(agent || skill) && (
            <button
              type="button"
              data-testid="route-chip"
              title={t.common.close}
              onClick={() => (agent ? setAgent(null) : setSkill(null))}
              className="mt-0.5 shrink-0"
            >
              {agent ? <RouteChip kind="agent" name={agent.name} /> : <RouteChip kind="skill" name={skill!.name} />}
            </button>
          )}
          <textarea
            ref={box}
            data-testid="chat-input"
            value={text}
            rows={welcome ? 2 : 1}
            placeholder={placeholder}
            disabled={disabled}
            onChange={(event) => changeText(event.target.value)}
            onKeyDown={onKeyDown}
            onPaste={onPaste}
            onCompositionStart={() => {
              composing.current = true;
            }}
            onCompositionEnd={() => {
              setTimeout(() => {
                composing.current = false;
              }, 0);
            }}
            className="max-h-[180px] min-h-6 flex-1 resize-none bg-transparent text-[15px] leading-6 text-tarvolen-text-primary outline-none placeholder:text-tarvolen-text-placeholder disabled:opacity-60"
          />
        </div>
        <div className="flex items-center gap-1 px-2 pt-1 pb-2">
          <button
            type="button"
            title={t.chat.addAttachment}
            aria-label={t.chat.addAttachment}
            onClick={() => void pickFiles()}
            className="flex size-7 items-center justify-center rounded-lg text-tarvolen-text-tertiary transition-colors hover:bg-tarvolen-bg-hover hover:text-tarvolen-text-primary"
          >
            <Paperclip className="size-4" />
          </button>
          {welcome && (
            <WorkspaceFolderPicker
              currentPath={workspace}
              recentPaths={recentPaths}
              onSelect={chooseFolder}
              onClear={() => setWorkspace(null)}
            />
          )}
          <span className="flex-1" />
          {/* The model keeps its room: a folder name beside it gives way first. */}
          <div className="relative shrink-0">
            <button
              ref={modelButton}
              type="button"
              data-testid="model-button"
              title={label}
              onClick={() => {
                if ((state.needsSignIn || state.quotaExhausted) && !state.otherModelUsable) useSettingsStore.getState().openSystemSettings("account");
                else setPickerOpen(!pickerOpen);
              }}
              className="flex h-7 max-w-[220px] items-center gap-1.5 rounded-lg px-2 text-[12.5px] text-tarvolen-text-tertiary transition-colors hover:bg-tarvolen-bg-hover hover:text-tarvolen-text-primary"
            >
              <span className="truncate">{label}</span>
              <CapabilityIcons tags={modelCapabilityIcons(activeModel, provider)} />
              <ChevronDown className="size-3 shrink-0" />
            </button>
            <ModelPicker open={pickerOpen} onClose={() => setPickerOpen(false)} anchor={modelButton.current} />
          </div>
          {!welcome && running && conversationId ? (
            <button
              type="button"
              data-testid="stop-button"
              title={t.chat.stop}
              aria-label={t.chat.stop}
              onClick={() => useChatStore.getState().cancelStreaming(conversationId)}
              className="flex size-8 items-center justify-center rounded-full bg-tarvolen-text-primary text-white transition-colors hover:bg-tarvolen-text-secondary"
            >
              <Square className="size-3 fill-current" />
            </button>
          ) : (
            <button
              type="button"
              data-testid="send-button"
              aria-label={t.chat.start}
              disabled={!hasContent || blocked}
              onClick={send}
              className="flex size-8 items-center justify-center rounded-full bg-tarvolen-clay text-white transition-colors hover:bg-tarvolen-clay-hover disabled:bg-tarvolen-bg-pressed disabled:text-tarvolen-text-muted"
            >
              <ArrowUp className="size-4" />
            </button>
          )}
        </div>
      </div>
      {welcome && <ProjectHint workspacePath={workspace} />}
      {awaitingFolder && (
        <PermissionRequestDialog
          request={{ type: "workspace", path: awaitingFolder }}
          onAllow={allowFolder}
          onDeny={() => setAwaitingFolder(null)}
        />
      )}
    </div>
  );
}

/** The composer is not drawn again when only the conversation around it changes. */
export const ChatInput = memo(ChatInputView);
