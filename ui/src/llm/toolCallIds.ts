// Identifiers for tool calls that arrive without one. The counter is shared by
// every call in flight, so two calls in the same millisecond still differ.

let counter = 0;

export function newToolCallId(prefix: "resp-tc" | "ollama" | "text-tc" | "doubao-tc"): string {
  counter += 1;
  const random = Math.random().toString(36).slice(2, 6);
  return `${prefix}-${Date.now().toString(36)}-${counter.toString(36)}-${random}`;
}
