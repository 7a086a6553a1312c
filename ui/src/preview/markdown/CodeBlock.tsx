// A highlighted block of code with its footer: the language, copy, "Save as",
// and, for long blocks, a fold that keeps the answer readable.

import { Check, ChevronDown, ChevronUp, Copy, Download } from "lucide-react";
import { memo, useEffect, useRef, useState, type CSSProperties } from "react";
import { useChatStore } from "../../conversations/chatStore";
import { clipboard, dialog, fs } from "../../platform";
import { useI18n } from "../../settings/i18n";
import { SyntaxHighlighter, oneLight } from "./highlighter";
import { snapshotCodeBlockSave } from "../../conversations/outputSnapshots";
import { COLLAPSE_LINE_LIMIT, codeFileExtension, countLines } from "./markdownText";

export const COLLAPSED_HEIGHT_PX = 360;
export const COPIED_MS = 2000;

const PRE_STYLE: CSSProperties = {
  margin: 0,
  padding: "12px 16px",
  borderRadius: 0,
  fontSize: 13,
  background: "var(--tarvolen-bg-muted)",
};

const CODE_STYLE: CSSProperties = {
  ...(oneLight['code[class*="language-"]'] as CSSProperties),
  background: "transparent",
  fontSize: "inherit",
  // The library's own wrapping style is replaced by these props, so wrapping is set here.
  whiteSpace: "pre-wrap",
  overflowWrap: "anywhere",
};

export interface CodeBlockProps {
  /** The code, its trailing newline already removed. */
  codeString: string;
  language?: string | null;
  /** Shown without highlighting (the code is still being written); the footer still names the language. */
  plain?: boolean;
  /** The blinking bar of a streaming answer, at the foot of the frame. */
  cursor?: boolean;
}

/** Writes the code to a file the user picks; failures stay silent, as does the outputs copy. */
async function saveCode(code: string, language: string | null | undefined): Promise<void> {
  const extension = codeFileExtension(language);
  try {
    const path = await dialog.save({
      defaultPath: `code${extension}`,
      filters: [{ name: "Code File", extensions: [extension.slice(1)] }],
    });
    if (!path) return;
    await fs.writeTextFile(path, code);
    const conversationId = useChatStore.getState().activeConversationId;
    if (conversationId) {
      await snapshotCodeBlockSave(conversationId, path, language ?? undefined).catch(() => undefined);
    }
  } catch {
    // Nothing is reported for a failed save.
  }
}

function CodeBlockView({ codeString, language, plain = false, cursor = false }: CodeBlockProps) {
  const { t, format } = useI18n();
  const lines = countLines(codeString);
  const collapsible = lines > COLLAPSE_LINE_LIMIT;
  const [collapsed, setCollapsed] = useState(true);
  const [copied, setCopied] = useState(false);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const isCollapsed = collapsible && collapsed;
  useEffect(
    () => () => {
      if (copiedTimer.current) clearTimeout(copiedTimer.current);
    },
    [],
  );

  const copy = () => {
    clipboard.writeText(codeString).then(
      () => {
        setCopied(true);
        if (copiedTimer.current) clearTimeout(copiedTimer.current);
        copiedTimer.current = setTimeout(() => setCopied(false), COPIED_MS);
      },
      () => undefined,
    );
  };

  return (
    <div data-testid="code-block" className="my-3 max-w-full overflow-hidden rounded-lg border border-tarvolen-border">
      <div
        className="relative"
        style={isCollapsed ? { maxHeight: COLLAPSED_HEIGHT_PX, overflow: "hidden" } : { maxHeight: "70vh", overflow: "auto" }}
      >
        <SyntaxHighlighter
          language={(!plain && language) || "text"}
          style={oneLight}
          wrapLongLines
          customStyle={PRE_STYLE}
          codeTagProps={{ style: CODE_STYLE }}
        >
          {codeString}
        </SyntaxHighlighter>
        {isCollapsed && (
          <div
            className="absolute inset-x-0 bottom-0 flex h-20 items-end justify-center pb-3"
            style={{ background: "linear-gradient(to bottom, transparent, var(--tarvolen-bg-muted) 70%)" }}
          >
            <button
              type="button"
              onClick={() => setCollapsed(false)}
              className="flex items-center gap-1 rounded-full border border-tarvolen-border bg-white px-3 py-1 text-xs text-tarvolen-text-secondary shadow-sm transition-colors hover:bg-tarvolen-bg-hover"
            >
              {format(t.chat.codeBlockExpand, { lines })}
              <ChevronDown className="size-3.5" />
            </button>
          </div>
        )}
      </div>
      <div className="flex h-8 items-center justify-between border-t border-tarvolen-border bg-tarvolen-bg-active px-3 text-xs text-tarvolen-text-tertiary">
        <div className="flex min-w-0 items-center gap-3">
          {language && <span className="truncate font-mono">{language}</span>}
          {collapsible && !collapsed && (
            <button
              type="button"
              onClick={() => setCollapsed(true)}
              className="flex items-center gap-1 transition-colors hover:text-tarvolen-text-primary"
            >
              <ChevronUp className="size-3.5" />
              {t.chat.codeBlockCollapse}
            </button>
          )}
        </div>
        <div className="flex items-center gap-1">
          <button
            type="button"
            title={copied ? "✓" : t.chat.copy}
            aria-label={t.chat.copy}
            onClick={copy}
            className="rounded p-1 transition-colors hover:bg-tarvolen-bg-hover hover:text-tarvolen-text-primary"
          >
            {copied ? <Check className="size-3.5 text-tarvolen-success" /> : <Copy className="size-3.5" />}
          </button>
          <button
            type="button"
            title={t.chat.codeBlockSaveAs}
            aria-label={t.chat.codeBlockSaveAs}
            onClick={() => void saveCode(codeString, language)}
            className="rounded p-1 transition-colors hover:bg-tarvolen-bg-hover hover:text-tarvolen-text-primary"
          >
            <Download className="size-3.5" />
          </button>
        </div>
      </div>
      {cursor && <span className="streaming-cursor" />}
    </div>
  );
}

export const CodeBlock = memo(CodeBlockView);
