// The file preview of the right-hand panel.

export { PreviewPanel, type HtmlMode } from "./PreviewPanel";
export { DATA_IMAGE_TITLE, detectPreviewKind, previewLanguageFor, previewTitle, type PreviewKind } from "./previewKind";
