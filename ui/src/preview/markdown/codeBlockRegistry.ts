// Fence languages whose code is shown as something rendered (a diagram, a
// widget) instead of highlighted text. Each block lives in a module of its
// own that is loaded the first time a matching fence is rendered. Languages
// match exactly: "html" is registered, "HTML" is not.

import { lazy, type ComponentType, type LazyExoticComponent } from "react";

/** A renderable block takes one input: the fence's code text. */
export interface RenderableBlockProps {
  code: string;
}

export type RenderableBlock = LazyExoticComponent<ComponentType<RenderableBlockProps>>;
export type RenderableBlockLoader = () => Promise<{ default: ComponentType<RenderableBlockProps> }>;

const blocks = new Map<string, RenderableBlock>();

/** Registers the module that renders fences of `language`; it loads on first use. */
export function registerCodeBlock(language: string, load: RenderableBlockLoader): void {
  blocks.set(language, lazy(load));
}

/** The block for `language`, or undefined when the fence is shown as code. */
export function lookupCodeBlock(language: string): RenderableBlock | undefined {
  return blocks.get(language);
}

/** The registered languages, in the order they were registered. */
export function registeredCodeBlockLanguages(): string[] {
  return [...blocks.keys()];
}

/** Empties the registry (tests). */
export function clearCodeBlockRegistry(): void {
  blocks.clear();
}
