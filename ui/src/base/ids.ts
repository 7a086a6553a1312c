// Identifiers of conversations, messages, runs and the records around them.

const BASE36 = "0123456789abcdefghijklmnopqrstuvwxyz";

function randomBase36(length: number): string {
  let out = "";
  for (let i = 0; i < length; i++) out += BASE36[Math.floor(Math.random() * 36)];
  return out;
}

/**
 * The common identifier: the current time in milliseconds in base 36 followed
 * by six random base-36 characters. Conversations, messages, runs,
 * executions and execution steps use it.
 */
export function generateId(): string {
  return Date.now().toString(36) + randomBase36(6);
}

/** A prefixed identifier: prefix, base-36 milliseconds, "-", four random base-36 characters. */
export function prefixedId(prefix: "qi-" | "todo-" | "bg-" | "sub-"): string {
  return `${prefix}${Date.now().toString(36)}-${randomBase36(4)}`;
}
