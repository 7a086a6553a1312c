// Texts the loop writes into a conversation that the chat view also reads.

export const TOOL_INTERRUPTED_TEXT = "[Tool execution interrupted by user]";
