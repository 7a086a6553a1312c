import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, expect, it, vi } from "vitest";
import { clearCodeBlockRegistry, registeredCodeBlockLanguages } from "../markdown/codeBlockRegistry";
import { MarkdownContent } from "../markdown/MarkdownContent";
import { registerRenderableBlocks } from "./register";

// Which block modules have been evaluated, in order.
const loaded = vi.hoisted(() => [] as string[]);
vi.mock("./MermaidBlock", () => {
  loaded.push("mermaid");
  return { default: ({ code }: { code: string }) => <div data-testid="diagram">{code}</div> };
});
vi.mock("./HtmlWidgetBlock", () => {
  loaded.push("html");
  return { default: () => null };
});
vi.mock("./SvgHtmlBlock", () => {
  loaded.push("svg");
  return { default: () => null };
});

afterEach(() => {
  cleanup();
  clearCodeBlockRegistry();
});

it("registers diagrams, widgets and SVG in that order, and loads a block's module only when its fence first renders", async () => {
  registerRenderableBlocks();
  expect(registeredCodeBlockLanguages()).toEqual(["mermaid", "html", "svg"]);
  expect(loaded).toEqual([]);

  render(<MarkdownContent content={"```mermaid\ngraph TD; a-->b\n```\n\n```HTML\n<p>x</p>\n```"} />);
  expect(screen.getByText("…")).toBeTruthy();
  expect((await screen.findByTestId("diagram")).textContent).toBe("graph TD; a-->b");
  expect(loaded).toEqual(["mermaid"]);
  // Languages match exactly: "HTML" stays a code block.
  expect(screen.getByTestId("code-block").textContent).toContain("<p>x</p>");
});
