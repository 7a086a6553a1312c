// What the prompt builder asks of a module that is not always there: the
// skill-proposal module renders a pending proposal signal. It connects its
// part here when it loads (`connectPrompt`); until then no proposal section
// is added.

import { createLinkRegistry } from "../../base/linkRegistry";

export interface PromptLinks {
  /** The "proposal-signal" section's text for a pending signal; null while no renderer is connected. */
  renderProposalSignalSection: ((signal: unknown) => string) | null;
}

const defaults: PromptLinks = {
  renderProposalSignalSection: null,
};

const registry = createLinkRegistry<PromptLinks>(() => ({ ...defaults }));

export const connectPrompt = registry.connect;
export const promptLinks = registry.current;
export const resetPromptLinks = registry.reset;
