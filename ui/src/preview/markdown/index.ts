// Markdown and code rendering: what the rest of the interface imports.

export { MarkdownContent, type MarkdownContentProps, type MarkdownSource, type MarkdownVariant } from "./MarkdownContent";
export { CodeBlock, type CodeBlockProps } from "./CodeBlock";
export {
  clearCodeBlockRegistry,
  lookupCodeBlock,
  registerCodeBlock,
  registeredCodeBlockLanguages,
  type RenderableBlockLoader,
  type RenderableBlockProps,
} from "./codeBlockRegistry";
export { SyntaxHighlighter, oneDark, oneLight } from "./highlighter";
export { CODE_FILE_EXTENSIONS, closeUnterminatedFence, codeFileExtension } from "./markdownText";
