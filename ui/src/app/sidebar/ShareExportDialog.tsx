// Previews a conversation's share bundle (what others will see, what was
// redacted, the messages, the size) and saves it as a ".tarvolen.json" file
// through the system's save dialog.

import { useEffect, useMemo, useState, type ReactNode } from "react";
import { LoaderCircle } from "lucide-react";
import { useChatStore } from "../../conversations/chatStore";
import type { ChatMessage } from "../../conversations/records";
import {
  serializeShareBundle,
  unredactedAttachments,
  withoutUnredactedAttachments,
  type ShareBundle,
} from "../../conversations/share/shareBundle";
import { dialog, errorText, fs } from "../../platform";
import { useI18n } from "../../settings";
import { Button } from "../../components/Button";
import { cn } from "../../components/cn";
import { DialogShell } from "../../components/Dialog";
import { petPoseImages } from "../../components/mascot";
import { MarkdownContent } from "../../preview/markdown";

export interface ShareExportDialogProps {
  open: boolean;
  onClose: () => void;
  conversationId: string | null;
  defaultFileName: string;
}

type Phase = { kind: "loading" } | { kind: "ready"; bundle: ShareBundle } | { kind: "error"; error: string };

const PREVIEW_MESSAGES = 50;
const PREVIEW_TEXT_CHARS = 1500;
const PREVIEW_RESULT_CHARS = 240;
const NOT_FOUND = "conversation not found";
const FILE_FILTER = { name: "Tarvolen AI Conversation", extensions: ["json"] };

const cut = (text: string, max: number) => (text.length > max ? `${text.slice(0, max)}…` : text);

/** "512 B", "4.0 KB", "1.5 MB". */
export function bundleSizeLabel(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

/** The text of a message as the preview shows it: its text, or its text blocks one per line. */
function previewText(content: ChatMessage["content"]): string {
  const text = typeof content === "string" ? content : content.flatMap((block) => (block.type === "text" ? [block.text] : [])).join("\n");
  return cut(text, PREVIEW_TEXT_CHARS);
}

function BlockCounts({ content, onClay = false }: { content: ChatMessage["content"]; onClay?: boolean }) {
  if (typeof content === "string") return null;
  const images = content.filter((block) => block.type === "image").length;
  const others = content.filter((block) => block.type !== "image" && block.type !== "text").length;
  if (images === 0 && others === 0) return null;
  return (
    <div data-testid="share-preview-blocks" className={cn("mt-1 flex gap-2 text-[11px]", onClay ? "text-white/80" : "text-tarvolen-text-muted")}>
      {images > 0 && <span>🖼️ × {images}</span>}
      {others > 0 && <span>📄 × {others}</span>}
    </div>
  );
}

function PreviewMessage({ message }: { message: ChatMessage }) {
  const { t } = useI18n();
  const text = previewText(message.content);
  if (message.role === "user") {
    return (
      <div data-testid="share-preview-message" data-role="user" className="flex flex-col items-end">
        <div className="max-w-[85%] rounded-2xl rounded-br-md bg-tarvolen-clay px-3 py-2 text-[13px] text-white">
          {text && <MarkdownContent content={text} variant="user" />}
          <BlockCounts content={message.content} onClay />
        </div>
      </div>
    );
  }
  return (
    <div data-testid="share-preview-message" data-role="assistant" className="flex gap-2">
      <img src={petPoseImages.front} alt="" draggable={false} className="size-6 shrink-0 select-none" />
      <div className="min-w-0 flex-1 text-[13px]">
        {(message.toolCalls ?? []).map((call) => (
          <div key={call.id} data-testid="share-preview-tool" className="mb-1 rounded-md border border-tarvolen-border px-2 py-1 text-[12px]">
            <span className="text-tarvolen-text-muted">{t.share.calledTool}</span>{" "}
            <span className="font-mono text-tarvolen-text-secondary">{call.name}</span>
            {call.result && (
              <div className="mt-0.5 whitespace-pre-wrap break-all font-mono text-[11px] text-tarvolen-text-muted">
                {cut(call.result, PREVIEW_RESULT_CHARS)}
              </div>
            )}
          </div>
        ))}
        {text && <MarkdownContent content={text} />}
        <BlockCounts content={message.content} />
      </div>
    </div>
  );
}

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="mt-4">
      <h3 className="m-0 mb-1.5 text-[13px] font-semibold text-tarvolen-text-primary">{title}</h3>
      {children}
    </section>
  );
}

function UnredactedFiles({ bundle, leaveOut, onLeaveOut }: { bundle: ShareBundle; leaveOut: boolean; onLeaveOut: (value: boolean) => void }) {
  const { t, format } = useI18n();
  const files = unredactedAttachments(bundle);
  if (files.length === 0) return null;
  return (
    <div data-testid="share-unredacted" className="mt-2 rounded-lg bg-amber-50 px-3 py-2 text-[12px] text-tarvolen-text-secondary">
      <div>⚠️ {format(t.share.unredactedFiles, { count: files.length })}</div>
      <ul className="my-1 list-disc pl-5">
        {files.map((file) => (
          <li key={file.originalPath} className="break-all font-mono">
            {file.basename}
          </li>
        ))}
      </ul>
      <label className="flex items-center gap-1.5">
        <input data-testid="share-leave-out-unredacted" type="checkbox" checked={leaveOut} onChange={(event) => onLeaveOut(event.target.checked)} />
        {t.share.leaveOutUnredacted}
      </label>
    </div>
  );
}

function ReadyBody({
  bundle,
  unredactedFrom,
  leaveOut,
  onLeaveOut,
}: {
  bundle: ShareBundle;
  unredactedFrom: ShareBundle;
  leaveOut: boolean;
  onLeaveOut: (value: boolean) => void;
}) {
  const { t, format } = useI18n();
  const { redactionCount, embeddedCount } = bundle.stats;
  const shown = bundle.messages.slice(0, PREVIEW_MESSAGES);
  const more = bundle.messages.length - shown.length;
  const line = (mark: string, text: string) => (
    <li className="flex gap-1.5">
      <span aria-hidden>{mark}</span>
      <span>{text}</span>
    </li>
  );
  // The files that are embedded are shared: the dialog says so rather than listing them as withheld.
  const generated = embeddedCount > 0 ? format(t.share.itemAiGeneratedEmbedded, { count: embeddedCount }) : t.share.itemAiGenerated;
  return (
    <div data-testid="share-export-body" className="mt-2 min-h-0 flex-1 overflow-y-auto pr-1 text-[13px] text-tarvolen-text-secondary">
      <div className="grid grid-cols-2 gap-3">
        <Section title={t.share.visibleToOthers}>
          <ul data-testid="share-visible" className="m-0 flex list-none flex-col gap-1 p-0">
            {line("✅", t.share.itemMessages)}
            {line("✅", t.share.itemToolCalls)}
            {embeddedCount > 0 && line("✅", generated)}
          </ul>
        </Section>
        <Section title={t.share.hiddenFromOthers}>
          <ul data-testid="share-hidden" className="m-0 flex list-none flex-col gap-1 p-0">
            {line("❌", t.share.itemUserFiles)}
            {line("❌", t.share.itemCredentials)}
            {embeddedCount === 0 && line("❌", generated)}
          </ul>
        </Section>
      </div>
      <Section title={redactionCount > 0 ? `${t.share.redactionTitle} · ${format(t.share.redactionCount, { count: redactionCount })}` : t.share.redactionTitle}>
        <div data-testid="share-redactions">
          {redactionCount > 0 ? <div>• {format(t.share.redactionItems, { count: redactionCount })}</div> : t.share.noRedaction}
        </div>
        <UnredactedFiles bundle={unredactedFrom} leaveOut={leaveOut} onLeaveOut={onLeaveOut} />
      </Section>
      <Section title={t.share.previewTitle}>
        <div data-testid="share-preview" className="flex flex-col gap-3 rounded-xl border border-tarvolen-border bg-tarvolen-bg-subtle p-3">
          {shown.length === 0 ? (
            <div className="text-tarvolen-text-muted">{t.share.previewEmpty}</div>
          ) : (
            shown.map((message) => <PreviewMessage key={message.id} message={message} />)
          )}
          {more > 0 && (
            <div data-testid="share-preview-more" className="text-center text-[12px] text-tarvolen-text-muted">
              {format(t.share.previewMore, { n: more })}
            </div>
          )}
        </div>
      </Section>
    </div>
  );
}

/** The export preview of one conversation; Export writes the bundle where the user chooses. */
export function ShareExportDialog({ open, onClose, conversationId, defaultFileName }: ShareExportDialogProps) {
  const { t, format } = useI18n();
  const [phase, setPhase] = useState<Phase>({ kind: "loading" });
  const [saving, setSaving] = useState(false);
  // Files whose keys could not be hidden stay out unless the user keeps them.
  const [leaveOut, setLeaveOut] = useState(true);

  useEffect(() => {
    if (!open || !conversationId) return;
    let live = true;
    setPhase({ kind: "loading" });
    setSaving(false);
    setLeaveOut(true);
    useChatStore
      .getState()
      .exportConversationForShare(conversationId)
      .then(
        (bundle) => live && setPhase(bundle ? { kind: "ready", bundle } : { kind: "error", error: NOT_FOUND }),
        (error: unknown) => live && setPhase({ kind: "error", error: errorText(error) }),
      );
    return () => {
      live = false;
    };
  }, [open, conversationId]);

  const save = async (bundle: ShareBundle) => {
    setSaving(true);
    try {
      const path = await dialog.save({ defaultPath: defaultFileName, filters: [FILE_FILTER] });
      if (!path) return;
      await fs.writeTextFile(path, serializeShareBundle(bundle));
      onClose();
    } catch (error) {
      setPhase({ kind: "error", error: errorText(error) });
    } finally {
      setSaving(false);
    }
  };

  const built = phase.kind === "ready" ? phase.bundle : null;
  const bundle = useMemo(
    () => (built && leaveOut && unredactedAttachments(built).length > 0 ? withoutUnredactedAttachments(built) : built),
    [built, leaveOut],
  );
  const stats = bundle ? (
    <div data-testid="share-export-stats" className="mr-auto flex gap-1.5 text-[12px] text-tarvolen-text-muted">
      <span>{format(t.share.statsMessages, { count: bundle.messages.length })}</span>
      <span>·</span>
      <span>{format(t.share.statsAttachments, { count: bundle.stats.attachmentCount })}</span>
      <span>·</span>
      <span>{format(t.share.statsSize, { size: bundleSizeLabel(bundle.stats.sizeBytes) })}</span>
    </div>
  ) : null;

  return (
    <DialogShell
      open={open}
      onClose={onClose}
      testId="share-export-dialog"
      className="max-w-[640px]"
      showClose
      title={t.share.exportDialogTitle}
      description={`${t.share.tierStandard} — ${t.share.tierNote}`}
      footer={
        <>
          {stats}
          <Button variant="outline" onClick={onClose}>
            {t.share.cancel}
          </Button>
          <Button data-testid="share-export-confirm" disabled={!bundle || saving} onClick={() => bundle && void save(bundle)}>
            {t.share.exportBtn}
          </Button>
        </>
      }
    >
      {phase.kind === "loading" && (
        <div data-testid="share-export-loading" className="mt-6 flex items-center gap-2 text-[13px] text-tarvolen-text-muted">
          <LoaderCircle className="size-4 animate-spin" />
          {t.share.loading}
        </div>
      )}
      {phase.kind === "error" && (
        <div data-testid="share-export-error" className="mt-6 rounded-lg bg-red-50 px-3 py-2 text-[13px] text-tarvolen-danger">
          {format(t.share.exportError, { error: phase.error })}
        </div>
      )}
      {built && bundle && <ReadyBody bundle={bundle} unredactedFrom={built} leaveOut={leaveOut} onLeaveOut={setLeaveOut} />}
    </DialogShell>
  );
}
