// What the prompt builder asks of modules that are not always there: the
// skill-proposal module renders a pending proposal signal, and the session
// outputs module names a conversation's output folder. Each connects its part
// here when it loads (`connectPrompt`); until then the defaults stand in: no
// proposal section, and the output folder computed the same way here.

import { joinPath } from "../../base/pathUtils";
import { getConversationDir } from "../../conversations/conversationStorage";
import { fs } from "../../platform";
import { createLinkRegistry } from "../../base/linkRegistry";

export interface PromptLinks {
  /** The "proposal-signal" section's text for a pending signal; null while no renderer is connected. */
  renderProposalSignalSection: ((signal: unknown) => string) | null;
  /** The conversation's "outputs" folder, created when missing. */
  getSessionOutputDir(conversationId: string): Promise<string>;
}

async function defaultSessionOutputDir(conversationId: string): Promise<string> {
  const dir = joinPath(await getConversationDir(conversationId), "outputs");
  await fs.mkdir(dir, { recursive: true });
  return dir;
}

const defaults: PromptLinks = {
  renderProposalSignalSection: null,
  getSessionOutputDir: defaultSessionOutputDir,
};

const registry = createLinkRegistry<PromptLinks>(() => ({ ...defaults }));

export const connectPrompt = registry.connect;
export const promptLinks = registry.current;
export const resetPromptLinks = registry.reset;
