// HTML widgets: an "html" fence becomes a small live page (a chart, a
// calculator, a card) in a sandboxed frame inside the answer. While the
// answer streams the frame shows the markup without its scripts; once the
// code has been quiet for 200 ms the whole page is installed and runs.

import { useMemo } from "react";
import type { RenderableBlockProps } from "../markdown/codeBlockRegistry";
import { useI18n } from "../../settings/i18n";
import { RenderableCodeBlock, type RenderableBlockConfig } from "./RenderableCodeBlock";
import { finalizeWidget, forgetWidgetFrame, previewWidget } from "./widgetFrame";
import { widgetFullscreenDocument } from "./widgetShell";

const PREVIEW = { render: previewWidget };

export default function HtmlWidgetBlock({ code }: RenderableBlockProps) {
  const { t } = useI18n();
  const config = useMemo<RenderableBlockConfig>(
    () => ({
      label: t.chat.htmlWidgetLabel,
      fallbackLanguage: "html",
      seamless: true,
      render: finalizeWidget,
      preview: PREVIEW,
      cleanup: forgetWidgetFrame,
      buildFullscreenHtml: widgetFullscreenDocument,
      debounceMs: 200,
      errorSettleMs: 1000,
      i18n: {
        loading: t.chat.htmlWidgetLoading,
        renderError: t.chat.htmlWidgetRenderError,
        expand: t.chat.htmlWidgetExpand,
        collapse: t.chat.htmlWidgetCollapse,
        fullscreen: t.chat.htmlWidgetFullscreen,
        copyCode: t.chat.htmlWidgetCopyCode,
        copied: t.chat.htmlWidgetCopied,
        download: t.chat.htmlWidgetDownload,
        viewCode: t.chat.htmlWidgetViewCode,
        viewPreview: t.chat.htmlWidgetViewPreview,
      },
    }),
    [t],
  );
  return <RenderableCodeBlock code={code} config={config} />;
}
