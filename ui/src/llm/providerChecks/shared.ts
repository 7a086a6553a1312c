// What both provider checks share: where their requests go, the clock they
// time with, and how a failure becomes the text of their result record.

import { getBackendFetch, type FetchLike } from "../../base/backendFetch";

export interface ProviderCheckDeps {
  /** The fetch requests go through; the interface's fetch by default. */
  fetch?: FetchLike;
  /** Time-outs of the chat client used by the connection test; the client's own by default. */
  client?: { headerTimeoutMs?: number; idleTimeoutMs?: number };
}

export function fetchOf(deps: ProviderCheckDeps): Promise<FetchLike> {
  return deps.fetch ? Promise.resolve(deps.fetch) : getBackendFetch();
}

/** Whole milliseconds on a clock that wall-clock changes do not move. */
export function elapsedSince(start: number): number {
  return Math.max(0, Math.round(performance.now() - start));
}

export const startClock = (): number => performance.now();

/** "Name: message" for an error object, the value as text for anything else. */
export function describeFailure(error: unknown): string {
  return error instanceof Error ? `${error.name}: ${error.message}` : String(error);
}

/** Lets go of a body nobody reads, so the connection behind it is freed. */
export function discardBody(response: Response): void {
  response.body?.cancel().catch(() => undefined);
}
