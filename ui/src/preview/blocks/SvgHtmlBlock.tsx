// An "svg" fence: shown as a widget, centred on white. The drawing runs in the
// widget's sandboxed frame, so nothing in it can run script in this page.
// Copy, download and the source view carry the style block too.

import type { RenderableBlockProps } from "../markdown/codeBlockRegistry";
import HtmlWidgetBlock from "./HtmlWidgetBlock";

// The full-viewport minimum height gives way to the frame's own "min-height: 0 !important".
export const SVG_PREFIX =
  "<style>body{margin:0;padding:16px;background:#fff;display:flex;align-items:center;justify-content:center;min-height:100vh}" +
  "svg{max-width:100%;height:auto}</style>\n";

export default function SvgHtmlBlock({ code }: RenderableBlockProps) {
  return <HtmlWidgetBlock code={SVG_PREFIX + code} />;
}
