// What the Markdown renderer asks of the conversation outputs service: a copy
// of a code block the user saved, kept with the active conversation. The
// outputs module connects it when it loads (`connectMarkdown`); until then a
// saved block is only written where the user chose.

export interface MarkdownLinks {
  snapshotCodeBlockSave(conversationId: string, savedPath: string, language?: string): Promise<void>;
}

const defaults: MarkdownLinks = {
  snapshotCodeBlockSave: async () => undefined,
};

let links: MarkdownLinks = { ...defaults };

export function connectMarkdown(part: Partial<MarkdownLinks>): void {
  links = { ...links, ...part };
}

export function markdownLinks(): MarkdownLinks {
  return links;
}

/** Puts every link back to its default (tests). */
export function resetMarkdownLinks(): void {
  links = { ...defaults };
}
