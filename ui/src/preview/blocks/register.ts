// The fences rendered instead of shown as code. Each block is a module of its
// own, loaded the first time a matching fence is rendered, so the diagram
// library and the widget frame stay out of the page until they are needed.

import { registerCodeBlock } from "../markdown/codeBlockRegistry";

export function registerRenderableBlocks(): void {
  registerCodeBlock("mermaid", () => import("./MermaidBlock"));
  registerCodeBlock("html", () => import("./HtmlWidgetBlock"));
  registerCodeBlock("svg", () => import("./SvgHtmlBlock"));
}
