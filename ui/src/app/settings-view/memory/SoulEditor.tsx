// The "Personality" tab: how proactive the agent is about proposing skills,
// and the personality file it reads at every run, saved as the user types.

import { useEffect, useRef, useState } from "react";
import { Loader2, RotateCcw } from "lucide-react";
import { getDefaultSoulTemplate, loadSoul, saveSoul } from "../../../conversations/memory";
import { errorText } from "../../../platform";
import { useI18n, useSettingsStore } from "../../../settings";
import { ConfirmDialog } from "../../../components/ConfirmDialog";
import { Textarea } from "../../../components/Input";
import { createLogger } from "../../../base/logger";
import { ProactivityChoices } from "./ProactivityChoices";
import { Card, PanelHeader } from "../settingsUi";

const log = createLogger("SoulEditor");

/** Typing pauses this long before the text is written. */
export const SOUL_SAVE_DELAY_MS = 800;
/** How long "Saved" stays after a save. */
export const SOUL_SAVED_SHOWN_MS = 2_000;
/** What the agent reads of the file; a longer text is cut when it is loaded. */
export const SOUL_CHAR_LIMIT = 2000;


type SaveState = "idle" | "saving" | "saved";

export function SoulEditor() {
  const { t } = useI18n();
  const s = t.soul;
  const proactivity = useSettingsStore((st) => st.soul.proactivity);
  const template = getDefaultSoulTemplate();
  const [text, setText] = useState<string | null>(null);
  const [saveState, setSaveState] = useState<SaveState>("idle");
  const [confirmRestore, setConfirmRestore] = useState(false);

  const latest = useRef("");
  const lastSaved = useRef("");
  const saveTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const savedTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  // Writes run one after another, so an older text never lands after a newer one.
  const writes = useRef<Promise<void>>(Promise.resolve());
  const live = useRef(true);

  const write = (content: string, shown: string, failure: string) => {
    const next = writes.current.then(async () => {
      try {
        await saveSoul(content);
        lastSaved.current = shown;
        return true;
      } catch (error) {
        log.error(failure, errorText(error));
        return false;
      }
    });
    writes.current = next.then(() => undefined);
    return next;
  };

  const saveNow = async () => {
    saveTimer.current = undefined;
    const content = latest.current;
    if (content === lastSaved.current) return;
    if (live.current) setSaveState("saving");
    const saved = await write(content, content, "Failed to save soul:");
    if (!live.current) return;
    clearTimeout(savedTimer.current);
    if (!saved) {
      setSaveState("idle");
      return;
    }
    setSaveState("saved");
    savedTimer.current = setTimeout(() => setSaveState("idle"), SOUL_SAVED_SHOWN_MS);
  };

  useEffect(() => {
    live.current = true;
    void loadSoul().then((loaded) => {
      if (!live.current) return;
      const shown = loaded || template;
      latest.current = shown;
      lastSaved.current = shown;
      setText(shown);
    });
    return () => {
      live.current = false;
      clearTimeout(savedTimer.current);
      // Leaving the tab must not lose what was typed just before.
      if (saveTimer.current !== undefined) {
        clearTimeout(saveTimer.current);
        void saveNow();
      }
    };
    // Runs once per opening of the tab; the handlers read the refs.
  }, []);

  const change = (next: string) => {
    latest.current = next;
    setText(next);
    clearTimeout(saveTimer.current);
    saveTimer.current = setTimeout(() => void saveNow(), SOUL_SAVE_DELAY_MS);
  };

  const restore = async () => {
    setConfirmRestore(false);
    clearTimeout(saveTimer.current);
    saveTimer.current = undefined;
    latest.current = template;
    setText(template);
    // An empty file stands for the default personality.
    await write("", template, "Failed to restore soul:");
  };

  const length = text?.length ?? 0;

  return (
    <div data-testid="soul-editor">
      <PanelHeader title={s.title} description={s.subtitle} />

      <Card className="mb-4">
        <div className="text-[14px] font-medium text-tarvolen-text-primary">{s.proactivityTitle}</div>
        <p className="mt-0.5 text-[12px] leading-relaxed text-tarvolen-text-muted">{s.proactivityDesc}</p>
        <ProactivityChoices
          className="mt-3"
          label={s.proactivityTitle}
          testIdPrefix="proactivity"
          value={proactivity}
          onChange={(value) => useSettingsStore.getState().setProactivity(value)}
        />
      </Card>

      {text === null ? (
        <div data-testid="soul-loading" className="flex justify-center py-12 text-tarvolen-text-muted">
          <Loader2 className="size-5 animate-spin" />
        </div>
      ) : (
        <>
          <div className="relative">
            <Textarea
              data-testid="soul-text"
              value={text}
              placeholder={s.placeholder}
              spellCheck={false}
              onChange={(event) => change(event.target.value)}
              className="min-h-[360px] bg-white pb-7 font-mono text-[12.5px]"
            />
            <div className="pointer-events-none absolute bottom-2 right-3 flex items-center gap-2 text-[11px]">
              {saveState !== "idle" && (
                <span data-testid="soul-save-state" className={saveState === "saved" ? "text-tarvolen-success" : "text-tarvolen-text-muted"}>
                  {saveState === "saving" ? s.saving : s.saved}
                </span>
              )}
              <span data-testid="soul-counter" className={length > SOUL_CHAR_LIMIT ? "text-tarvolen-danger" : "text-tarvolen-text-muted"}>
                {length} / {SOUL_CHAR_LIMIT}
              </span>
            </div>
          </div>
          <div className="mt-2 flex items-center justify-between gap-3">
            <span className="text-[12px] text-tarvolen-text-muted">{s.filePath}</span>
            {text !== template && (
              <button
                type="button"
                data-testid="soul-restore"
                onClick={() => setConfirmRestore(true)}
                className="inline-flex h-7 shrink-0 items-center gap-1.5 rounded-md px-2 text-[12px] text-tarvolen-text-secondary outline-none hover:bg-tarvolen-bg-hover focus-visible:ring-2 focus-visible:ring-tarvolen-clay-ring"
              >
                <RotateCcw className="size-3.5" />
                {s.restore}
              </button>
            )}
          </div>
        </>
      )}

      <ConfirmDialog
        open={confirmRestore}
        title={s.restoreConfirmTitle}
        message={s.restoreConfirmMessage}
        confirmText={t.common.confirm}
        cancelText={t.common.cancel}
        onConfirm={() => void restore()}
        onCancel={() => setConfirmRestore(false)}
      />
    </div>
  );
}
