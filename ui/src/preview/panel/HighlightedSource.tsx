// A whole file's text in the dark code style of the preview, optionally with
// line numbers. Languages without a registered grammar show plain.

import { memo, type CSSProperties } from "react";
import { ScrollArea } from "../../components/ScrollArea";
import { SyntaxHighlighter, oneDark } from "../markdown";

const BACKGROUND = "#1e1e1e";

const PRE_STYLE: CSSProperties = {
  margin: 0,
  padding: 12,
  fontSize: 11,
  background: BACKGROUND,
  borderRadius: 0,
  minHeight: "100%",
};

// The style's own code background and size would show through the block's.
const CODE_STYLE: CSSProperties = {
  ...(oneDark['code[class*="language-"]'] as CSSProperties),
  background: "transparent",
  fontSize: "inherit",
};

const LINE_NUMBER_STYLE: CSSProperties = { minWidth: "2em", paddingRight: "0.5em", color: "#666" };

// Line numbers are drawn as comments; their own entry keeps the comment colour off them.
const STYLE = { ...oneDark, linenumber: { color: "#666", fontStyle: "normal" } };

function HighlightedSourceView({ text, language, lineNumbers }: { text: string; language: string; lineNumbers?: boolean }) {
  return (
    <ScrollArea data-testid="preview-source" className="h-full" style={{ background: BACKGROUND }}>
      <SyntaxHighlighter
        language={language}
        style={STYLE}
        customStyle={PRE_STYLE}
        codeTagProps={{ style: CODE_STYLE }}
        showLineNumbers={lineNumbers}
        lineNumberStyle={LINE_NUMBER_STYLE}
      >
        {text}
      </SyntaxHighlighter>
    </ScrollArea>
  );
}

export const HighlightedSource = memo(HighlightedSourceView);
